// runner/ZelRunnerFile.h: output files, written by one rule whoever writes them (a PNG, a
// video that ffmpeg makes, the preview's Save of a program):
//
// - A regular file (or a name not there yet) is written under a fresh, unpredictable name
//   beside it, created exclusively and never through a link, and renamed over it once
//   complete, so a failure never leaves half a file. A file replaced keeps its mode; a new
//   one gets what the umask gives.
// - A symbolic link as the name is followed to the file it names (and stays a link), but only
//   where the kernel's fs.protected_symlinks would follow it: a link in a sticky folder that
//   every user may write (/tmp, say) is followed only when it belongs to this user or to the
//   folder's owner. Another user's link there is refused, whatever the machine's setting,
//   since zelrun reads the link itself and the kernel never gets to judge it. The name is
//   walked a component at a time, so a link to a folder on the way is judged the same.
// - A named pipe, a device or a socket is written in place (renaming over it would replace
//   it), unless the writer takes regular files only (the preview's Save): then it is refused
//   and left as it is.
// - The temporary name says who writes it: ".NAME.HOST-PID-RANDOM.partial" (and the target's
//   extension after it, for ffmpeg, which picks the format by it), HOST a tag of this machine
//   and process namespace. The first write into a folder removes the temporaries there that a
//   writer killed outright (SIGKILL, a power cut) left: only regular files of this user, with
//   this machine's tag, whose process is gone.
//
// Everything throws RunnerError (file) with a message fit to show, or (interrupted). The
// classes are used from one thread each; different outputs may be written on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace zel {

// What a writer accepts as its target.
struct OutputRules {
	// Only a regular file may be replaced or made: a pipe, device or socket is refused.
	bool regularOnly = false;
	// The temporary name ends with the target's extension (for a writer that picks the
	// format by the name).
	bool keepExtension = false;
	// The file reaches the disk (fsync) before it is renamed into place.
	bool durable = false;
};

// What writing to a name would really open.
struct OutputTarget {
	std::string path;      // after following the links allowed in the last component
	bool exists = false;
	bool inPlace = false;  // a named pipe, device or socket: written directly
	mode_t mode = 0;       // of the file there, permissions only
};

// Follows the symbolic links of the last component (at most 40, each allowed by the rule
// above) to the file that a write to `path` reaches. Throws RunnerError (file) for a folder,
// a link refused, and, with `rules.regularOnly`, anything but a regular file.
OutputTarget resolveOutput(const std::string &path, const OutputRules &rules = {});

// Checks, without writing the file itself, that writing `path` would work: the name is not
// empty, not a folder and not too long, the folder exists and takes new files (a temporary
// one is made and removed), and a pipe, device or socket may be written. Throws RunnerError.
void checkOutputWritable(const std::string &path, const OutputRules &rules = {});

// An output that another program writes by name (ffmpeg): the name to give it, and the step
// that puts the result in place. Not copyable; the destructor removes an uncommitted
// temporary file.
class StagedOutput {
public:
	explicit StagedOutput(const std::string &path, const OutputRules &rules = {});
	~StagedOutput();
	StagedOutput(const StagedOutput &) = delete;
	StagedOutput &operator=(const StagedOutput &) = delete;

	// The temporary file (made, empty), or the target itself when it is written in place.
	const std::string &writeName() const { return temporary.empty() ? target.path : temporary; }
	const OutputTarget &resolved() const { return target; }
	// Renames the temporary file over the target (nothing for one written in place).
	void commit();

private:
	friend class OutputFile;
	std::string shownPath;
	OutputRules rules;
	OutputTarget target;
	std::string temporary;
	int fd = -1;  // the temporary file, open for writing
	bool committed = false;
};

// One output written by this process. Not copyable; the destructor abandons an uncommitted
// file and removes what it wrote under the temporary name.
class OutputFile {
public:
	// `interruptFd`, when not -1, is watched while a write waits (a pipe that nobody reads,
	// or one that reads slowly): once it is readable the write throws RunnerError
	// (interrupted).
	OutputFile(const std::string &path, int interruptFd = -1, const OutputRules &rules = {});
	~OutputFile();
	OutputFile(const OutputFile &) = delete;
	OutputFile &operator=(const OutputFile &) = delete;

	void write(const void *bytes, size_t size);
	// Writes over bytes already written, `offset` from the start (a table of offsets filled in
	// once the parts it points to are written). Only for a file written under a temporary
	// name: a pipe or device cannot go back.
	void rewrite(uint64_t offset, const void *bytes, size_t size);
	// Writes what is buffered and puts the file in place.
	void commit();

private:
	void flushBuffer();
	void writeAll(const char *bytes, size_t size);
	[[noreturn]] void fail(const std::string &reason);

	StagedOutput staged;
	int fd = -1;
	int interruptFd = -1;
	std::string buffer;
};

// The process that writes a temporary file named `name` (no folder) when the name is one
// that this machine's writers make; nothing for any other name.
std::optional<pid_t> partialWriterOf(const std::string &name);

// Removes what writers killed outright left in `folder`, as the first write into a folder
// does (see above). Quietly skips what it cannot read or remove.
void sweepAbandonedOutputs(const std::string &folder);

}  // namespace zel
