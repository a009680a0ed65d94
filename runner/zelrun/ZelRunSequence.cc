// runner/zelrun/ZelRunSequence.cc: zelrun sequence: frames to numbered PNG files, raw frames
// on standard output and a video, or a shard of them.
#include "runner/zelrun/ZelRun.h"
#include "runner/zelrun/ZelRunDeepOutputs.h"
#include "runner/zelrun/ZelRunFrames.h"
#include "runner/zelrun/ZelRunProgress.h"
#include "runner/zelrun/ZelRunQuality.h"
#include "runner/zelrun/ZelRunRawFrames.h"
#include "runner/zelrun/ZelRunSound.h"
#include "runner/zelrun/ZelRunVideo.h"

#include "runner/ZelFramePattern.h"
#include "runner/ZelRunnerFile.h"
#include "runner/ZelRunnerPicture.h"
#include "runner/shards/ZelShard.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::run {

namespace {

// Whether new entries can be made in `folder`, or in the nearest folder above it that exists
// (where the missing ones will be made); names too long for a folder are refused too.
void checkFolderCanBeMade(const std::string &file, std::filesystem::path folder)
{
	auto fail = [&](const std::string &reason) {
		throw RunnerError(RunnerError::Kind::file, "Cannot write " + file + ": " + reason);
	};
	for (;;) {
		if (folder.empty())
			folder = ".";
		struct stat status;
		if (stat(folder.c_str(), &status) == 0) {
			if (!S_ISDIR(status.st_mode))
				fail(folder.string() + " is not a folder");
			if (access(folder.c_str(), W_OK | X_OK) != 0)
				fail(std::string(std::strerror(errno)) + " (in " + folder.string() + ")");
			return;
		}
		if (errno != ENOENT)
			fail(std::strerror(errno));
		if (folder.filename().string().size() > NAME_MAX)
			fail(std::strerror(ENAMETOOLONG));
		if (!folder.has_parent_path() || folder.parent_path() == folder)
			fail(std::strerror(ENOENT));
		folder = folder.parent_path();
	}
}

// Before any rendering: the first frame's file can be written where it goes (its folder
// made), and so can every other frame's: the longest name, and when the number is part of a
// folder's name, each folder that will be made.
void checkFrameFiles(const FramePattern &pattern, long startFrame, long frames)
{
	std::string first = pattern.format(startFrame);
	makeFolderOf(first);
	zel::checkOutputWritable(first);
	if (!pattern.numberInFolder()) {
		zel::checkOutputWritable(pattern.format(startFrame + frames - 1));
		return;
	}
	for (long i = 1; i < frames; ++i) {
		throwIfInterrupted();
		std::string file = pattern.format(startFrame + i);
		checkFolderCanBeMade(file, std::filesystem::path(file).parent_path());
	}
}

// Narrows [startFrame, startFrame + frames) to the shard's part of it.
void applyShard(const ShardOptions &options, long &startFrame, long &frames)
{
	if (options.shard.empty()) {
		if (options.shards || !options.shardsFrom.empty() || options.force)
			throw usageError("--shards, --shards-from and --force go with --shard");
		return;
	}
	// The shard's own checks throw RunnerError (usage) too.
	std::optional<zel::Shard> shard = zel::parseShard(options.shard);
	if (shard && (options.shards || !options.shardsFrom.empty()))
		throw usageError("--shards and --shards-from go with --shard auto, not --shard K/N");
	if (!shard)
		shard = zel::shardFromEnvironment([](const char *name) { return std::getenv(name); },
			options.shards, options.shardsFrom);
	zel::FrameRange range = zel::shardRange(frames, *shard);
	std::fprintf(stderr, "zelrun: shard %ld of %ld (numbered from 0): frames %ld to %ld\n", shard->index, shard->count,
		startFrame + range.first, startFrame + range.first + range.count - 1);
	startFrame += range.first;
	frames = range.count;
}

}  // namespace

int sequence(const Common &common, ImageSettings settings, ProgramInputs &program, long frames, double fps,
	long startFrame, const std::string &output, const std::string &video, const ShardOptions &sharding,
	const EncoderOptions &encoding, const QualityOptions *quality)
{
	validate(common, &settings);
	// Opened first: a video channel may give the frames and their rate.
	VideoChannels videos(settings.videos, program);
	int framesFrom = settings.videos.framesFrom;
	std::string audioFrom;
	if (framesFrom >= 0) {
		const zel::media::VideoInfo *info = framesFrom < 4 ? videos.info(framesFrom) : nullptr;
		if (!info)
			throw usageError("--frames-from-channel " + std::to_string(framesFrom) + " needs --channel"
				+ std::to_string(framesFrom) + "-video FILE");
		if (info->frameRateNumerator <= 0 || info->frameRateDenominator <= 0)
			throw RunnerError(RunnerError::Kind::input, "--channel" + std::to_string(framesFrom) + "-video "
				+ settings.videos.file[framesFrom] + " states no frame rate; give --frames and --fps instead");
		frames = long(std::min<int64_t>(info->frameCount, 10000001));
		fps = info->frameRate();
		videos.useRate(info->frameRateNumerator, info->frameRateDenominator);
		if (info->hasAudio)
			audioFrom = settings.videos.file[framesFrom];
		std::fprintf(stderr, "zelrun: %ld frames at %d/%d a second, from %s\n", frames, info->frameRateNumerator,
			info->frameRateDenominator, settings.videos.file[framesFrom].c_str());
	} else if (frames == noFrameCount)
		throw usageError("Give --frames N, or --frames-from-channel N with --channelN-video FILE");
	if (frames < 1 || frames > 10000000)
		throw usageError("--frames must be between 1 and 10000000");
	applyShard(sharding, startFrame, frames);
	if (startFrame < 0)
		throw usageError("--start-frame must be 0 or more");
	if (startFrame > largestFrame - (frames - 1))
		throw usageError("--start-frame with --frames must keep the last frame number at most "
			+ std::to_string(largestFrame) + ", not " + std::to_string(startFrame) + " + " + std::to_string(frames - 1));
	checkFrameRate(fps, double(startFrame + frames - 1) + double(std::max(program.preroll, 0L)));
	if (output.empty() && video.empty())
		throw usageError("Give -o with a frame pattern (such as frames/frame%04d.png) or - for raw frames on standard "
			"output, --video FILE, or both");
	FrameFileFormat format = checkFrameFileFormat(settings, output);
	std::optional<FramePattern> pattern;
	std::optional<RawFrames> raw;
	if (output == "-")
		raw.emplace(settings.pixelFormat);
	else if (!output.empty()) {
		pattern = parseFramePattern(output, "The output pattern " + output
			+ " may hold one frame number, written %d or %04d (and %% for a percent sign)");
		if (!pattern->hasNumber && frames > 1)
			throw usageError("The output pattern " + output
				+ " holds no frame number (such as %04d), so every frame would overwrite the last");
		checkFrameFiles(*pattern, startFrame, frames);
	}
	if (video.empty() && (encoding.codec != "h264" || !encoding.crf.empty() || !encoding.bitrate.empty()
			|| !encoding.pixelFormat.empty() || !encoding.preset.empty() || !encoding.colorRange.empty()
			|| !encoding.ffmpegArguments.empty()))
		throw usageError("--codec, --crf, --bitrate, --pix-fmt, --preset, --color-range and --ffmpeg-arg go with --video");
	if (video.empty() && (!encoding.audio.empty() || encoding.noAudio))
		throw usageError("--audio and --no-audio go with --video");
	// The video's sound: none asked, a file given, the frames' own video's, or the Sound pass.
	std::optional<SoundProgram> soundPass;
	if (!video.empty()) {
		if (encoding.noAudio || !encoding.audio.empty())
			audioFrom.clear();
		else if (audioFrom.empty() && (!program.shadertoyFile.empty() || !settings.shaderFile.empty())) {
			soundPass = soundProgramOf(program, settings.shaderFile);
			program.soundRendered = soundPass.has_value();
		}
	}
	std::optional<SoundFile> soundFile;
	if (soundPass || !encoding.audio.empty()) {
		soundFile.emplace();
		audioFrom = soundFile->path();
	}
	std::string ffmpeg;
	std::vector<std::string> videoArguments;
	if (!video.empty()) {
		ffmpeg = findInPath("ffmpeg");
		if (ffmpeg.empty())
			throw RunnerError(RunnerError::Kind::file, "--video needs ffmpeg, which is not installed here; install it "
				"(apt-get install ffmpeg) or leave out --video");
		zel::checkOutputWritable(video, zel::OutputRules{.keepExtension = true});
		// The program's alpha, kept, goes into the video too: a codec that drops it is refused.
		videoArguments = planVideo(encoding, program.alpha == "keep", video, ffmpeg, audioFrom.empty() ? -1 : 1);
	}

	prepareProgram(program);
	// The output's size, before the drawing's replaces it.
	int outputWidth = settings.width, outputHeight = settings.height;
	QualityPlan plan = planQuality(quality ? *quality : QualityOptions{}, settings, program, fps);
	videos.addProgramVideos(program);
	if (startFrame + program.preroll > largestFrame - (frames - 1))
		throw usageError("--preroll with --start-frame and --frames must keep the last frame number at most "
			+ std::to_string(largestFrame));
	MusicChannels music(program, settings.videos, fps);
	// Without a sound of its own, the video's is the track the Image pass reads.
	std::string musicTrack;
	bool musicLoops = true;
	if (!video.empty() && audioFrom.empty() && !encoding.noAudio)
		for (const ProgramInputs::AudioChannel &channel : program.audioChannels)
			if (channel.readByImage && !channel.file.empty() && musicTrack.empty()) {
				musicTrack = channel.file;
				musicLoops = channel.loop;
				soundFile.emplace();
				audioFrom = soundFile->path();
				videoArguments = planVideo(encoding, program.alpha == "keep", video, ffmpeg, 1);
			}
	// A shard run again (a retried task) writes only the frames whose files are not there yet:
	// every file with its final name is whole, since each is written under another name first.
	// Without --shard every frame is written, as a changed program needs.
	std::vector<bool> present(size_t(frames), false);
	if (pattern && !raw && video.empty() && !sharding.shard.empty() && !sharding.force)
		for (long i = 0; i < frames; ++i) {
			struct stat status;
			std::string file = pattern->format(startFrame + i);
			present[size_t(i)] = stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
		}
	std::vector<zel::FrameStep> steps = zel::planFrames(present, program.feedback);
	long toWrite = long(std::count(steps.begin(), steps.end(), zel::FrameStep::write));
	if (toWrite < frames)
		std::fprintf(stderr, "zelrun: %ld of %ld frame files are already there; rendering the rest (--force renders "
			"all)\n", frames - toWrite, frames);
	if (!toWrite)
		return 0;
	// Rendered whole before the frames: ffmpeg opens the sound as it starts.
	if (soundPass)
		writeSoundOfFrames(common, *soundPass, startFrame + program.preroll, frames, fps, *soundFile);
	else if (!musicTrack.empty())
		writeAudioOfFrames(musicTrack, startFrame + program.preroll, frames, fps, *soundFile, musicLoops, "the music channel");
	else if (soundFile)
		writeAudioOfFrames(encoding.audio, startFrame + program.preroll, frames, fps, *soundFile);
	std::unique_ptr<RenderSession> session = startSession(common, settings, program);
	RenderSession &renderer = *session;
	FrameRunner runner(renderer, program, fps, videos.empty() ? nullptr : &videos);
	runner.useMusic(&music);
	std::optional<QualityFrames> finished;
	std::optional<QualityFrames> timeline;
	if (plan.needed()) {
		finished.emplace(renderer, program, plan, fps, videos.empty() ? nullptr : &videos);
		finished->useMusic(&music);
		finished->runUpTo(startFrame + program.preroll);
	} else {
		// A timeline alone: its changes go with each plain frame, rendered while the one before
		// is written.
		if (plan.timeline) {
			timeline.emplace(renderer, program, plan, fps, nullptr);
			runner.amend = [&timeline](long at, FrameInputs &inputs) { timeline->addChanges(at, inputs); };
		}
		runner.runUpTo(startFrame + program.preroll);
	}
	std::optional<VideoEncoder> encoder;
	if (!ffmpeg.empty())
		encoder.emplace(ffmpeg, video, outputWidth, outputHeight, fps, videoArguments, audioFrom);
	bool terminal = isatty(2);
	Clock::time_point start = Clock::now();
	long written = 0;
	// Converting and compressing frame n takes about as long as rendering frame n + 1, so
	// the two go side by side. Two frames waiting cover the jitter; very large frames wait one
	// at a time, to bound the memory held.
	size_t frameBytes = size_t(outputWidth) * size_t(outputHeight) * 4;
	// A frame waits in the composition's surface, converted straight from there and given back
	// at once; the composition draws the frames after it into other surfaces meanwhile. The
	// converted image's buffer is kept from frame to frame: a fresh one a frame would cost its
	// allocation and the first touch of each of its pages.
	// A deep output takes the render's floats, where it has them; the bytes are made only for
	// the outputs that take them.
	Frame image;
	bool needsFloats = wantsFloats(format, settings);
	bool needsBytes = encoder || (pattern && format == FrameFileFormat::png8) || (raw && !needsFloats);
	zel::QuickPngEncoder pngEncoder;
	auto writeImage = [&](long index, Frame &image) {
		long frame = startFrame + index;
		std::string file = pattern ? pattern->format(frame) : "";
		if (pattern && pattern->numberInFolder())
			makeFolderOf(file);
		if (pattern)
			writeFrameFile(image, file, format, settings, &pngEncoder);
		if (raw)
			raw->write(image);
		if (encoder)
			encoder->write(image.bytes);
		showProgress(terminal, ++written, toWrite, start, file);
	};
	FrameWriter writer(frameBytes > (64u << 20) ? 1 : 2, [&](long index, zel::HeldSurface &surface) {
		image.read(surface, needsBytes, needsFloats);
		surface.release();
		writeImage(index, image);
	});
	// Each frame rendered starts the next one to render as it is read.
	auto rendered = [&](long i) { return steps[size_t(i)] != zel::FrameStep::skip; };
	long first = startFrame + program.preroll;
	try {
		for (long i = 0; i < frames; ++i) {
			throwIfInterrupted();
			if (!rendered(i))
				continue;
			long next = i + 1;
			while (next < frames && !rendered(next))
				++next;
			std::optional<long> following = next < frames ? std::optional<long>(first + next) : std::nullopt;
			if (finished) {
				// Each frame is several drawings summed here, in 8 bits a channel: it is written as
				// it is finished.
				Frame made;
				made.bytes = finished->render(first + i);
				if (steps[size_t(i)] == zel::FrameStep::write)
					writeImage(i, made);
				continue;
			}
			if (steps[size_t(i)] == zel::FrameStep::write)
				writer.push(i, runner.render(first + i, following));
			else
				runner.render(first + i, following);
		}
	} catch (const RunnerError &error) {
		// The frames read before the composition failed are written all the same (a retried
		// shard then starts after them); an interrupt ends the run at once. The composition's
		// failure is what the run reports, even if writing fails too.
		if (error.kind() != RunnerError::Kind::interrupted)
			try {
				writer.finish();
			} catch (const std::exception &) {
			}
		throw;
	}
	writer.finish();
	if (encoder)
		encoder->finish(video);
	renderer.stop();
	if (!video.empty())
		std::fprintf(stderr, "zelrun: wrote %s\n", video.c_str());
	return 0;
}

}  // namespace zel::run
