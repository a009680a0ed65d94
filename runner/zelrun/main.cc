// runner/zelrun/main.cc: the zelrun command: renders a composition's image output to PNG
// files, lists its published ports, and shows its telemetry, without anyone speaking ZeroMQ.
// This file wires the command line to the commands (ZelRun.h) and turns their errors into
// messages and exit statuses.
#include "runner/zelrun/ZelRun.h"
#include "runner/zelrun/ZelRunVideo.h"
#include "runner/zelrun/ZelRunBatch.h"
#include "runner/zelrun/ZelRunSound.h"
#include "runner/zelrun/ZelRunQuality.h"

#include "base/ZelQuickExit.h"
#include "platform/ZelDescriptorLimit.h"
#include "runner/preview/ZelPreview.h"
#include "runner/shards/ZelJoin.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <iostream>

namespace zel::run {
namespace {

// `zelrun preview`: the server lives in a module beside zelrun, loaded only now.
void runPreview(const zel::preview::PreviewOptions &options)
{
	std::string path = zel::besideThisProgram(zel::preview::previewModuleName);
	void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!module)
		throw RunnerError(RunnerError::Kind::launch, std::string("The preview needs ") + zel::preview::previewModuleName
			+ " beside zelrun: " + dlerror());
	auto serve = reinterpret_cast<zel::preview::RunPreviewFunction>(dlsym(module, zel::preview::runPreviewSymbol));
	if (!serve)
		throw RunnerError(RunnerError::Kind::launch, path + " is not zelrun's preview module: it lacks " + zel::preview::runPreviewSymbol);
	// Left loaded: the server's threads and the process end with the command.
	serve(&options, interruptFd());
}

int run(int argc, char **argv)
{
	// Before anything opens a file: a limit met later is met inside ZeroMQ, as an abort.
	if (std::string shortage = zel::ensureOpenFileLimit(); !shortage.empty()) {
		std::fprintf(stderr, "zelrun: Cannot start: it %s\n", shortage.c_str());
		return 1;
	}
	interruptOnSignals();
	// A reader that goes away (ffmpeg, a closed pipe) is an error to report, not a signal.
	std::signal(SIGPIPE, SIG_IGN);

	CLI::App app("zelrun: renders a composition's image to PNG files, lists its published ports, and shows what it does.");
	app.require_subcommand(1);

	Common common;
	ImageSettings settings;
	ProgramInputs program;
	double time = 0;
	long frame = 0;
	std::string output, video;
	long frames = noFrameCount, startFrame = 0;
	double fps = 30, seconds = 0;
	bool json = false, heartbeat = false, fire = false;

	CLI::App *renderCommand = app.add_subcommand("render", "Render one image to a PNG file");
	addCommon(renderCommand, common);
	addImageSettings(renderCommand, settings);
	addProgramInputs(renderCommand, program, settings);
	CLI::Option *timeOption = renderCommand->add_option("--time", time, "The time in seconds")->capture_default_str();
	CLI::Option *frameOption = renderCommand->add_option("--frame", frame, "Render frame N: time N / fps, iFrame N")
		->excludes(timeOption);
	renderCommand->add_option("--fps", fps, "Frames per second, for --frame, iTimeDelta and iFrameRate")->capture_default_str();
	renderCommand->add_option("-o,--output", output, "The PNG file to write, or - for the raw frame on standard output")
		->required();
	QualityOptions quality;
	addQualityOptions(renderCommand, quality);
	renderCommand->add_option("--tile-size", quality.tileSize, "N: draw in tiles of at most N×N (beyond 16384 a side "
		"it draws in tiles by itself), written in bands of rows as they come");

	CLI::App *sequenceCommand = app.add_subcommand("sequence", "Render frames to numbered PNG files and/or a video");
	addCommon(sequenceCommand, common);
	addImageSettings(sequenceCommand, settings);
	CLI::Option *framesOption = sequenceCommand->add_option("--frames", frames, "How many frames");
	sequenceCommand->add_option("--frames-from-channel", settings.videos.framesFrom, "N: as many frames as the video of "
		"--channelN-video has, at its frame rate, keeping its audio in --video")->excludes(framesOption);
	sequenceCommand->add_option("--fps", fps, "Frames per second: frame i is at time (start + i) / fps")->capture_default_str();
	sequenceCommand->add_option("--start-frame", startFrame, "The number of the first frame")->capture_default_str();
	addProgramInputs(sequenceCommand, program, settings);
	sequenceCommand->add_option("-o,--output", output,
		"The file pattern, with the frame number as %04d, or - for raw frames on standard output");
	sequenceCommand->add_option("--video", video, "Also encode the frames into this video file (needs ffmpeg)");
	EncoderOptions encoding;
	addEncoderOptions(sequenceCommand, encoding, false);
	ShardOptions sharding;
	sequenceCommand->add_option("--shard", sharding.shard, "Render only shard K of N (K/N, K from 0 to N - 1) of the "
		"frames, or auto: the shard of this Slurm array task or Kubernetes Indexed Job completion");
	sequenceCommand->add_option("--shards", sharding.shards, "With --shard auto in a Kubernetes Indexed Job: the "
		"number of shards (the Job's completions)");
	sequenceCommand->add_option("--shards-from", sharding.shardsFrom, "With --shard auto: the environment variable "
		"that holds the number of shards");
	sequenceCommand->add_flag("--force", sharding.force, "Render every frame again, even those whose files are there");
	addQualityOptions(sequenceCommand, quality);

	zel::JoinOptions joinOptions;
	CLI::App *joinCommand = app.add_subcommand("join", "Encode numbered frame files (all shards') into one video "
		"with ffmpeg, once every frame is there");
	joinCommand->add_option("-i,--input", joinOptions.pattern, "The frame files, such as frames/f%05d.png")->required();
	joinCommand->add_option("--fps", joinOptions.fps, "Frames per second")->capture_default_str();
	joinCommand->add_option("output", joinOptions.output, "The video file to write, such as out.mp4")->required();
	EncoderOptions joinEncoding;
	addEncoderOptions(joinCommand, joinEncoding, true);
	JoinSound joinSound;
	addJoinSoundOptions(joinCommand, joinSound);

	CLI::App *portsCommand = app.add_subcommand("ports", "List the published ports with their types and details");
	addCommon(portsCommand, common);

	CLI::App *monitorCommand = app.add_subcommand("monitor", "Print the composition's telemetry as it comes");
	addCommon(monitorCommand, common);
	monitorCommand->add_option("--seconds", seconds, "Stop after this many seconds (0: when interrupted)")->capture_default_str();
	monitorCommand->add_flag("--json", json, "One JSON object a line");
	monitorCommand->add_flag("--heartbeat", heartbeat, "Include the heartbeat with its CPU times");
	monitorCommand->add_flag("--fire", fire, "Fire the published inputs once, after subscribing");

	SoundOptions soundOptions;
	CLI::App *soundCommand = addSoundCommand(app, common, settings, program, soundOptions);

	zel::preview::PreviewOptions previewOptions;
	CLI::App *previewCommand = zel::preview::addPreviewCommand(app, previewOptions);

	BatchCommand batchCommand;
	addBatchCommand(app, batchCommand);

	// The parser takes a word that names no command for a command left out ("A subcommand is
	// required"); the word is what is wrong.
	if (argc > 1 && argv[1][0] != '-') {
		std::vector<CLI::App *> commands = app.get_subcommands([](CLI::App *) { return true; });
		if (std::none_of(commands.begin(), commands.end(), [&](CLI::App *command) { return command->check_name(argv[1]); })) {
			std::string names;
			for (size_t i = 0; i < commands.size(); ++i)
				names += (i == 0 ? "" : i + 1 == commands.size() ? " or " : ", ") + commands[i]->get_name();
			std::fprintf(stderr, "zelrun: %s is not a zelrun command; give %s (zelrun --help says what each does)\n",
				argv[1], names.c_str());
			return 2;
		}
	}
	try {
		app.parse(argc, argv);
	} catch (const CLI::ParseError &error) {
		// Help is asked for (status 0); anything else is a mistake in the arguments (2).
		int status = app.exit(error);
		std::cout.flush();
		if (status == 0 && !std::cout) {
			std::fprintf(stderr, "zelrun: Cannot write to standard output\n");
			return 1;
		}
		return status == 0 ? 0 : 2;
	}

	auto interruptedStatus = [] {
		std::fprintf(stderr, "zelrun: interrupted\n");
		// The shell's convention: 128 plus the signal, 130 for Ctrl-C and 143 for SIGTERM.
		return 128 + (interruptSignal() ? interruptSignal() : SIGINT);
	};
	try {
		if (!program.shadertoyFile.empty() && !settings.shaderFile.empty())
			throw usageError("Give the program with --shader or --shadertoy, not both");
		if (*renderCommand)
			return render(common, settings, program, renderFrameTime(time, frame, frameOption->count() > 0, fps, program.preroll), fps, output, &quality);
		if (*sequenceCommand && ((sequenceCommand->count("--output") && output.empty())
				|| (sequenceCommand->count("--video") && video.empty())))
			throw usageError(output.empty() && sequenceCommand->count("--output") ? emptyOutputName
				: "The video's name (--video) is empty: name the file to write");
		if (*sequenceCommand)
			return sequence(common, settings, program, frames, fps, startFrame, output, video, sharding, encoding, &quality);
		if (*joinCommand) {
			bool joinAudio = prepareJoinSound(joinSound, joinEncoding, joinOptions);
			// Without ffmpeg, join says so itself, after the frames' checks.
			if (!joinOptions.output.empty() && joinOptions.output != "-"
				&& (joinOptions.ffmpeg.find('/') != std::string::npos || !findInPath(joinOptions.ffmpeg).empty()))
				joinOptions.encoderArguments = planVideo(joinEncoding, joinEncoding.alpha == "keep", joinOptions.output,
					joinOptions.ffmpeg, joinAudio ? 1 : -1);
			return zel::joinFrames(joinOptions, interruptFd());
		}
		if (*soundCommand)
			return sound(common, settings, program, soundOptions);
		if (*portsCommand)
			return ports(common);
		if (*batchCommand.command)
			return runBatchCommand(batchCommand);
		if (*previewCommand) {
			// It serves until Ctrl-C, and then ends as an interrupted command does.
			runPreview(previewOptions);
			return interruptedStatus();
		}
		return monitor(common, seconds, json, heartbeat, fire);
	} catch (const RunnerError &error) {
		// What each kind prints and exits with: CONTRIBUTING.md, "Errors in the runner".
		if (error.kind() == RunnerError::Kind::usage) {
			std::fprintf(stderr, "zelrun: %s\n", error.what());
			return 2;
		}
		// Whatever failed after Ctrl-C (a wait cut short, a composition told to go) is the
		// interrupt's doing.
		if (error.kind() == RunnerError::Kind::interrupted || interrupted())
			return interruptedStatus();
		// A reader that went away needs no explanation; a full disk does.
		if (error.kind() != RunnerError::Kind::readerGone)
			std::fprintf(stderr, "zelrun: %s\n", error.what());
		return 1;
	} catch (const std::exception &error) {
		if (interrupted())
			return interruptedStatus();
		std::fprintf(stderr, "zelrun: %s\n", error.what());
		return 1;
	}
}

}  // namespace
}  // namespace zel::run

int main(int argc, char **argv)
{
	// By then every composition zelrun started has ended and every file it wrote is closed.
	zel::exitWithoutDestructors(zel::run::run(argc, argv));
}
