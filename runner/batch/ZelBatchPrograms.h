// runner/batch/ZelBatchPrograms.h: the programs of a batch, found in what the user names:
// program files, folders of pass files, the site's exports (a file holding one program, an
// array of them, or one a line) and folders of any of these; and one program's source made
// into what a render session sets (runner/session/ZelRenderSession.h). Pure reading: nothing
// here starts a composition. Any thread; results are the caller's.
#pragma once

#include "runner/session/ZelRenderSession.h"
#include "runner/shadertoy/ZelShadertoyInputs.h"

#include <string>
#include <vector>

namespace zel::batch {

// A program file's extensions; any other file in a folder is passed over, a file named on the
// command line is taken whatever its name.
inline constexpr const char *programExtensions[] = {".glsl", ".frag", ".fs", ".fsh", ".shader"};
// An export file with one program a line (JSON lines): any line longer than this is refused,
// so that an endless line does not fill the memory. The site's largest programs are far smaller.
constexpr size_t largestExportLine = 64u << 20;
// A folder nested deeper than this under an input is not looked into (a loop of links).
constexpr int deepestFolder = 16;

struct ProgramSource {
	enum class Form {
		shaderFile,    // a fragment program's file
		shaderText,    // a fragment program's text
		folder,        // a folder of pass files (Image.glsl, channels.json …)
		exportFile,    // the site's export: its first program
		exportText,    // one program of the site's export, as JSON text; `path` names the file
	};
	Form form = Form::shaderFile;
	std::string path;
	std::string text;
	// For one of many programs of an export file read when it is rendered: where its JSON is.
	long long offset = -1;
	size_t length = 0;
};

// One program of a batch.
struct BatchProgram {
	// The name its files and its report line go under: the site's id, or the file's or folder's
	// name; made of letters, digits, '.', '_' and '-' only, unique in the batch.
	std::string id;
	// Where it came from, for the report: a path, "exports.json#3" for an export's third.
	std::string where;
	ProgramSource source;
	// Not a program at all (an export line that is not JSON): why, for the report.
	std::string unreadable;
};

// Every program that `inputs` name, sorted by id so that the batch does the same whatever the
// order they came in. Ids that two programs would share get "-2", "-3" … in the order of their
// places. Throws RunnerError (input) for an input that does not exist or cannot be read, (usage)
// when there is none.
std::vector<BatchProgram> findPrograms(const std::vector<std::string> &inputs, int interruptFd = -1);

// What every program of a batch (or one render) sees besides its own passes.
struct ProgramSettings {
	std::string date;   // ISO 8601; empty: the fixed date below, so that renders repeat
	std::string mouse;  // X,Y or X,Y,CX,CY
	std::string alpha;
	std::string channels[4];  // a one-pass program's channel pictures
	std::string mediaFolder, missingTextures = "stop";
	bool strictInputs = false;
};
// The date a program sees when none is given: the same for every run, so that a program that
// reads iDate renders the same bytes every time.
inline constexpr const char *fixedDate = "2001-01-01T00:00:00Z";

// A program read and checked, ready for a session.
struct PreparedProgram {
	SessionProgram session;
	bool feedback = false;  // a buffer pass: each frame carries on from the one before
	std::vector<std::string> leftOut;
};

// Reads the program and its pictures. Throws RunnerError: (input) for a program that cannot be
// read or used, (usage) for a setting that is no such value, (interrupted).
PreparedProgram prepareProgram(const ProgramSource &source, const ProgramSettings &settings, int interruptFd = -1);

// The source that a path names, as findPrograms takes it: a folder of pass files, an export
// (a name ending in .json), or a program file; a text that is no path is a program's text.
ProgramSource sourceOf(const std::string &programOrPath);

}  // namespace zel::batch
