// runner/ZelRunnerFile.h: output files written the safe way. An output name that is a
// symbolic link is written through to the file it names. A regular file is written under a
// fresh, unpredictable name beside it (created exclusively, never through a link) and renamed
// over it once complete, so a failure never leaves half a file. A named pipe, a device or a
// socket is written in place, since renaming over it would replace it instead of writing to it.
// Throws RunnerError (file) with a message fit to show, or (interrupted).
#pragma once

#include <cstddef>
#include <string>

namespace zel {

// What writing to `path` would really open.
struct OutputTarget {
	std::string path;      // after following symbolic links in the last component
	bool exists = false;
	bool inPlace = false;  // a named pipe, device or socket: written directly
};

// Follows symbolic links (at most 40) to the file that a write to `path` reaches.
OutputTarget resolveOutput(const std::string &path);

// Checks, without writing the file itself, that writing `path` would work: the name is not a
// folder and not too long, the folder exists and takes new files (a temporary one is made and
// removed), and a pipe, device or socket may be written. Throws RunnerError (file).
void checkOutputWritable(const std::string &path);

// One output being written. Not copyable; the destructor abandons an uncommitted file and
// removes what it wrote under the temporary name.
class OutputFile {
public:
	// `interruptFd`, when not -1, is watched while a write waits (a pipe that nobody reads,
	// or one that reads slowly): once it is readable the write throws RunnerError
	// (interrupted).
	OutputFile(const std::string &path, int interruptFd = -1);
	~OutputFile();
	OutputFile(const OutputFile &) = delete;
	OutputFile &operator=(const OutputFile &) = delete;

	void write(const void *bytes, size_t size);
	// Writes what is buffered and puts the file in place.
	void commit();

private:
	void flushBuffer();
	void writeAll(const char *bytes, size_t size);
	[[noreturn]] void fail(const std::string &reason);

	std::string shownPath;
	OutputTarget target;
	std::string temporary;
	int fd = -1;
	int interruptFd = -1;
	std::string buffer;
	bool committed = false;
};

}  // namespace zel
