// runner/batch/ZelBatch.h: many programs rendered by a few warm compositions. Each job keeps
// one composition running and swaps each program into it in place (RenderSession::setProgram),
// so a program costs its compile and its draw, not a process, a GL context and the driver's
// start. Every program finished is a line of OUTDIR/report.jsonl; a composition that dies or
// hangs on a program is reported so and started again for the next one. zelrun batch and the
// Python package run it.
//
// runBatch may be called from any thread; it runs its jobs on threads of its own and calls
// `onEntry` on one of them at a time. Interruption comes only through the settings'
// interruptFd, as in every runner wait.
#pragma once

#include "runner/batch/ZelBatchPrograms.h"

#include <functional>
#include <string>
#include <vector>

namespace zel::batch {

inline constexpr const char *reportName = "report.jsonl";
// More jobs than this is no batch any machine here runs: each is a process with its own
// GL context.
constexpr int mostJobs = 256;
constexpr long mostFrames = 100000;

struct BatchSettings {
	std::string outputFolder;
	int width = 640, height = 480;
	std::string depth = "8bpc";
	// The first frame written: its number, and its time (by default frame / fps).
	long frame = 0;
	double time = 0;
	bool timeGiven = false;
	double fps = 30;
	long frames = 1;  // how many frames from there; above 1 each goes to ID-NNNN.png
	uint32_t thumbnailWidth = 0, thumbnailHeight = 0;  // 0: the image as rendered
	ProgramSettings program;
	int pngLevel = pngFastCompression;
	std::string composition;  // the shadertoy composition's executable
	double timeout = 30;      // seconds a program may take to render a frame
	int jobs = 1;
	bool force = false;  // render programs already in the report again, starting it anew
	int interruptFd = -1;
};

// What became of one program: a line of the report.
struct BatchEntry {
	std::string id;
	std::string where;
	// rendered, blank (every pixel the same), compile-error, refused (not a program the
	// composition can run, with the reason), crashed, timed-out, failed (no image, or its
	// file could not be written).
	std::string status;
	std::string message;
	std::vector<std::string> log;  // what the compiler said, in the lines of the user's files
	std::vector<std::string> leftOut;
	double firstFrameSeconds = -1;  // from the program sent to its first image: the compile and the draw
	double seconds = -1;            // the whole program, frames written
	std::vector<std::string> outputs;
	bool restarted = false;  // its composition was started again after it

	bool failed() const { return status != "rendered" && status != "blank"; }
	std::string toJson() const;
};

struct BatchSummary {
	long programs = 0, skipped = 0;
	std::vector<std::pair<std::string, long>> statuses;  // each status met, in the order of the list above
	bool interrupted = false;
	long failed() const;
	std::string describe() const;  // "12 programs: 10 rendered, 1 compile-error, 1 timed-out; 3 skipped …"
};

// What a session's error (RunnerError image: no image came) says, as a report keeps it:
// status compile-error with the compiler's lines in `log` (the user's lines) and the message's
// first line, or failed.
void explainNoImage(const std::string &what, BatchEntry &entry);

// The processors this process may run on: the default number of jobs.
int availableProcessors();

// Checks the settings: RunnerError (usage) naming the option.
void checkSettings(const BatchSettings &settings);

// The ids a report already holds; lines that are not an entry are passed over, each said
// through `note`.
std::vector<std::string> idsInReport(const std::string &path, const std::function<void(const std::string &)> &note);

// Renders the programs, skipping those already in the report unless `force`, and appends a
// line to the report for each as it finishes. Returns when all are done, or soon after the
// interrupt (the programs not finished then have no line, and render on the next run).
// Throws RunnerError for what ends the whole batch: (usage) for the settings, (file) for an
// output folder or report that cannot be written, (launch) for a composition that cannot start.
BatchSummary runBatch(const BatchSettings &settings, const std::vector<BatchProgram> &programs,
	const std::function<void(const BatchEntry &)> &onEntry, const std::function<void(const std::string &)> &note);

}  // namespace zel::batch
