// runner/zelrun/ZelRunBatch.cc: zelrun batch: the programs found in what is named, rendered by
// --jobs warm compositions into OUTDIR, a report line each, a summary at the end.
#include "runner/zelrun/ZelRunBatch.h"

#include "runner/zelrun/ZelRun.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace zel::run {

// Each option is bound by reference to a field of `batch`, so `batch` must stay alive and in place
// until the command line has been parsed. Apart from the few checks attached here, values are
// stored as given; runBatchCommand has them checked before it looks for programs.
void addBatchCommand(CLI::App &app, BatchCommand &batch)
{
	batch::BatchSettings &settings = batch.settings;
	CLI::App *command = app.add_subcommand("batch", "Render many programs (files, folders, the site's exports) through "
		"a few warm compositions, with a report");
	// Kept because runBatchCommand asks the command which options were really given, which the
	// stored values alone need not tell.
	batch.command = command;
	command->add_option("inputs", batch.inputs, "Program files, folders of pass files, the site's exports (.json, "
		".jsonl), or folders of these")->required();
	command->add_option("-o,--output", settings.outputFolder, "The folder for the images and report.jsonl")->required();
	command->add_option("--composition", batch.composition, "The composition executable (default: shadertoy beside zelrun)");
	command->add_option("--shader-cache", batch.shaderCache, "A folder for the GL driver's cache of compiled programs: "
		"a batch run again, or the batches of a farm, compile each program once (default: the user's own cache)");
	command->add_option("--timeout", settings.timeout, "Seconds a program may take to render a frame; a composition "
		"that takes longer is ended and started again for the next program")->capture_default_str();
	command->add_option("--width", settings.width, "Image width in pixels, 1 to 16384")->capture_default_str();
	command->add_option("--height", settings.height, "Image height in pixels, 1 to 16384")->capture_default_str();
	command->add_option("--depth", settings.depth, "Colour depth while rendering: 8bpc, 16bpc or 32bpc")->capture_default_str();
	CLI::Option *time = command->add_option("--time", settings.time, "The time in seconds of the (first) frame");
	// Naming both a time and a frame is refused while parsing, so later code never has to choose
	// between them.
	command->add_option("--frame", settings.frame, "Render frame N: time N / fps, iFrame N")->excludes(time);
	command->add_option("--fps", settings.fps, "Frames per second")->capture_default_str();
	command->add_option("--frames", settings.frames, "Render N frames from there, each to ID-NNNN.png")->capture_default_str();
	command->add_option("--thumbnail", batch.thumbnail, "WxH: scale each image down to this size, averaging in linear light");
	command->add_option("--jobs", settings.jobs, "Compositions rendering side by side (default: the processors available)");
	command->add_flag("--force", settings.force, "Render programs already in the report again (the report starts anew)");
	command->add_flag("--keep-going", batch.keepGoing, "Exit with 0 even when programs failed (the report says which)");
	command->add_option("--png-compression", batch.pngCompression, "fast, small, or a zlib level 0 to 9")->capture_default_str();
	command->add_option("--date", settings.program.date, std::string("The date every program sees (ISO 8601; default ")
		+ batch::fixedDate + ", so that renders repeat)");
	command->add_option("--mouse", settings.program.mouse, "X,Y or X,Y,CX,CY: the mouse every program sees, in pixels");
	command->add_option("--alpha", settings.program.alpha, "How the image's alpha is made: opaque (the default) or keep")
		->check(CLI::IsMember({"opaque", "keep"}));
	command->add_option("--media", settings.program.mediaFolder, "The folder holding the textures the exports name");
	command->add_option("--missing-textures", settings.program.missingTextures, "stop: refuse a program whose texture "
		"is missing; black: it reads nothing")->capture_default_str()->check(CLI::IsMember({"stop", "black"}));
	command->add_flag("--strict-inputs", settings.program.strictInputs, "Refuse programs with passes or channels of a "
		"kind not built, rather than leave them out");
}

namespace {

// Turns "160x90" into width 160 and height 90. A zero side, a missing side or trailing text throws
// a usage error, and the settings are written only once the whole text has passed.
void parseThumbnail(const std::string &text, batch::BatchSettings &settings)
{
	unsigned width = 0, height = 0;
	int used = 0;
	// %n stores how many characters were read and does not count towards the result of 2. For
	// "160x90" it is 6, the full length; for "160x90px" it is also 6, but the length is 8, so the
	// text is refused.
	if (std::sscanf(text.c_str(), "%5ux%5u%n", &width, &height, &used) != 2 || size_t(used) != text.size() || !width || !height)
		throw usageError("--thumbnail must be WxH, such as 160x90, not " + text);
	settings.thumbnailWidth = width;
	settings.thumbnailHeight = height;
}

}  // namespace

// Settings are completed and checked first, then the programs are found, then rendering starts, so
// a bad option ends the command before any composition is asked to render.
int runBatchCommand(BatchCommand &batch)
{
	batch::BatchSettings &settings = batch.settings;
	settings.timeGiven = batch.command->count("--time") > 0;
	// Only the default is held to mostJobs here; a number given with --jobs goes on to
	// checkSettings as it stands.
	if (!batch.command->count("--jobs"))
		settings.jobs = std::min(batch::mostJobs, batch::availableProcessors());
	if (!batch.thumbnail.empty())
		parseThumbnail(batch.thumbnail, settings);
	// A temporary that carries --png-compression through validate, which fills in pngLevel. Its
	// other fields keep their defaults, so this call does not check the batch's own width, height
	// or depth.
	ImageSettings png;
	png.pngCompression = batch.pngCompression;
	// Common is filled by position: composition, timeout, shader cache. Reordering its fields
	// would break this line.
	validate(Common{batch.composition, settings.timeout, batch.shaderCache}, &png);
	settings.pngLevel = png.pngLevel;
	settings.composition = batch.composition;
	settings.interruptFd = interruptFd();
	batch::checkSettings(settings);
	std::vector<batch::BatchProgram> programs = batch::findPrograms(batch.inputs, interruptFd());
	auto note = [](const std::string &line) { std::fprintf(stderr, "zelrun: %s\n", line.c_str()); };
	// The log lines are printed for successful entries too; only the status line depends on
	// failure.
	auto onEntry = [](const batch::BatchEntry &entry) {
		if (entry.failed())
			std::fprintf(stderr, "zelrun: %s: %s: %s\n", entry.id.c_str(), entry.status.c_str(), entry.message.c_str());
		for (const std::string &line : entry.log)
			std::fprintf(stderr, "  %s\n", line.c_str());
	};
	batch::BatchSummary summary = batch::runBatch(settings, programs, onEntry, note);
	std::fprintf(stderr, "zelrun: batch: %s; the report is %s/%s\n", summary.describe().c_str(),
		settings.outputFolder.c_str(), batch::reportName);
	// Thrown after the summary is printed, so an interrupted batch still says how far it came and
	// where its report is. It also comes before the exit status, so --keep-going cannot turn an
	// interrupt into 0.
	if (summary.interrupted)
		throw RunnerError(RunnerError::Kind::interrupted, "Interrupted");
	return summary.failed() && !batch.keepGoing ? 1 : 0;
}

}  // namespace zel::run
