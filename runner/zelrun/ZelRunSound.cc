// runner/zelrun/ZelRunSound.cc: zelrun sound: a program's Sound pass to a WAV file, or raw
// samples on standard output; and the rendering of the pass that sequence --video shares.
#include "runner/zelrun/ZelRunSound.h"

#include "base/ZelShadertoyInputs.h"
#include "runner/ZelRunnerFile.h"
#include "runner/ZelRunnerInput.h"
#include "runner/ZelRunnerJson.h"
#include "runner/session/ZelRenderSession.h"
#include "runner/shadertoy/ZelShadertoyFolder.h"
#include "runner/shadertoy/ZelShadertoyInputs.h"
#include "runner/shadertoy/ZelShadertoyJson.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace zel::run {

namespace {

namespace inputs = zel::shadertoy::inputs;

// A folder's Sound pass: the one .glsl file named Sound (in any case, spaces and dashes aside,
// as the folder's reader takes the other passes).
std::optional<std::filesystem::path> folderSoundFile(const std::filesystem::path &folder)
{
	// With the error_code overload, a folder that cannot be opened gives an end iterator, so the
	// loop does not run and the result is the same as for a folder without a Sound pass.
	std::error_code failed;
	for (const std::filesystem::directory_entry &entry : std::filesystem::directory_iterator(folder, failed)) {
		if (entry.path().extension() != ".glsl")
			continue;
		// Underscores are dropped too, so "SO-UND.glsl" and "s_ound.glsl" both fold to "sound".
		// The cast to unsigned char is needed because tolower is undefined for negative char
		// values.
		std::string folded;
		for (char c : entry.path().stem().string())
			if (c != ' ' && c != '_' && c != '-')
				folded += char(std::tolower(static_cast<unsigned char>(c)));
		if (folded == "sound")
			return entry.path();
	}
	return std::nullopt;
}

// A Sound pass's texts within what one program may be, before anything starts.
void checkSize(const SoundProgram &sound)
{
	// Each text is measured on its own, not their sum, and one of exactly largestProgram bytes
	// still passes.
	for (const std::string *text : {&sound.code, &sound.common})
		if (text->size() > largestProgram)
			throw RunnerError(RunnerError::Kind::input, sound.name + ": the Sound pass is larger than "
				+ std::to_string(largestProgram >> 20) + " MiB, more than a fragment program may be");
}

}  // namespace

std::optional<SoundProgram> soundProgramOf(const ProgramInputs &program, const std::string &shaderFile)
{
	SoundProgram sound;
	// A shader file takes precedence: program.shadertoyFile is not looked at when one is given,
	// and common stays empty.
	if (!shaderFile.empty()) {
		sound.name = shaderFile;
		sound.code = readInputText(shaderFile, largestProgram, "program", interruptFd());
		// A file without mainSound is no error at this level: the callers turn the empty result
		// into their own message.
		if (!namesMainSound(sound.code))
			return std::nullopt;
		return sound;
	}
	const std::string &path = program.shadertoyFile;
	sound.name = path;
	std::error_code ignored;
	std::vector<std::string> leftOut;
	std::string error;
	// A path whose status cannot be read counts as no directory, so it goes on to the JSON branch
	// and is reported by the read there.
	if (std::filesystem::is_directory(path, ignored)) {
		std::optional<std::filesystem::path> file = folderSoundFile(path);
		// Looked for before the folder is parsed, so a folder without a Sound file returns empty
		// even if its other passes would not parse.
		if (!file)
			return std::nullopt;
		// The whole folder is parsed only to get its Common text; the Sound code itself is read
		// from its own file below. What lands in leftOut is not reported.
		std::optional<shadertoy::Program> passes = shadertoy::readShadertoyFolder(path, error, &leftOut);
		if (!passes)
			throw RunnerError(RunnerError::Kind::input, error);
		// From here on messages name the Sound file, not the folder.
		sound.name = file->string();
		sound.code = readInputText(file->string(), largestProgram, "program", interruptFd());
		sound.common = passes->common;
	} else {
		std::optional<shadertoy::Program> passes = shadertoy::parseShadertoyJson(
			readInputText(path, shadertoy::largestShadertoyJson, "program", interruptFd()), error, &leftOut);
		if (!passes)
			throw RunnerError(RunnerError::Kind::input, path + ": " + error);
		if (!passes->sound)
			return std::nullopt;
		sound.code = *passes->sound;
		sound.common = passes->common;
	}
	// The reads above bound a Sound file or a whole JSON export, not the texts taken out of an
	// export or the folder's Common text, so these are measured here.
	checkSize(sound);
	return sound;
}

SoundTrack renderSound(const Common &common, const SoundProgram &sound, int64_t frames, int rate, SampleFormat format,
	const std::string &date)
{
	// The zel:: qualifier picks the renderer of the outer namespace, not this wrapper of the same
	// name.
	return zel::renderSound(runnerOptions(common, true, "shadertoy"), sound, frames, rate, format, date);
}

SoundFile::SoundFile()
{
	// An empty TMPDIR counts as unset; otherwise the pattern would start at the root folder.
	const char *base = std::getenv("TMPDIR");
	std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelrun-sound-XXXXXX";
	// mkdtemp makes the folder 0700 under a name no one else can have taken: another user's
	// file of a guessable name is never opened.
	if (!mkdtemp(pattern.data()))
		throw RunnerError(RunnerError::Kind::file, "Cannot make a folder for the sound in " + pattern.substr(0,
			pattern.rfind('/')) + ": " + std::strerror(errno));
	// Set only once mkdtemp has replaced the X's in pattern with the real name. When the
	// constructor throws, the destructor does not run, and there is no folder to remove.
	folder = pattern;
	file = folder + "/sound.wav";
}

SoundFile::~SoundFile()
{
	// Removal failures are dropped, since an exception leaving a destructor would end the process.
	// Whoever reads the WAV file must be done before this object goes.
	std::error_code ignored;
	std::filesystem::remove_all(folder, ignored);
}

SampleRange samplesOfFrames(long first, long count, double fps, int rate)
{
	// Both ends go through the same rounding, so one range's end is the next one's start. At 24
	// fps and 44100 Hz, frame 1 starts at floor(1837.5) = 1837 and frame 3 at floor(5512.5) =
	// 5512: frames 1 and 2 get samples [1837, 5512), and a shard starting at frame 3 goes on from
	// 5512.
	auto at = [&](long frame) { return int64_t(std::floor(double(frame) / fps * rate)); };
	return {at(first), at(first + count)};
}

namespace {

// A video's sound goes to ffmpeg as one WAV file, whose sizes are 32-bit: a longer one is refused
// before anything is rendered or held in memory.
void checkVideoSoundLength(const SampleRange &range, size_t bytesPerFrame)
{
	// bytesPerFrame covers both channels. 16-bit stereo takes 4 bytes, so the message says 6 hours
	// (4.0e9 / 4 / 44100 / 3600 = 6.3); 32-bit floats take 8 and it says 3.
	if (double(range.end - range.first) * double(bytesPerFrame) > 4.0e9)
		throw usageError("The video's sound would be longer than one WAV file holds (4 GB, about "
			+ std::to_string(int(4.0e9 / double(bytesPerFrame) / soundSiteRate / 3600)) + " hours at 44.1 kHz); give "
			"--no-audio, or fewer frames");
}

}  // namespace

void writeSoundOfFrames(const Common &common, const SoundProgram &sound, long first, long count, double fps,
	const SoundFile &into)
{
	SampleRange range = samplesOfFrames(first, count, fps, soundSiteRate);
	checkVideoSoundLength(range, 2 * sizeof(int16_t));
	std::fprintf(stderr, "zelrun: rendering the Sound pass for frames %ld to %ld (%.3f s)\n", first, first + count - 1,
		double(range.end - range.first) / soundSiteRate);
	// Only the site's 180 s are drawn; the samples after them are silence.
	int64_t rendered = std::min(range.end, soundSampleCount(soundSiteSeconds, soundSiteRate));
	// Interleaved left and right, hence the factor 2. The zeros are the silence left wherever no
	// rendered sample is copied.
	std::vector<int16_t> samples(size_t(range.end - range.first) * 2, 0);
	// Frames from 170 s to 190 s get 10 s of sound and 10 s of silence; frames starting at 180 s
	// or later skip the rendering altogether.
	if (rendered > range.first) {
		// The track is rendered from sample 0, not from range.first, so the copy has to skip 2 *
		// range.first values to reach the first sample wanted.
		SoundTrack track = renderSound(common, sound, rendered, soundSiteRate, SampleFormat::s16);
		std::copy(track.s16().begin() + 2 * range.first, track.s16().begin() + 2 * rendered, samples.begin());
	}
	try {
		// The count is in samples a channel, half the number of values in the vector.
		writeWav(into.path(), soundSiteRate, 2, samples.data(), size_t(range.end - range.first));
	} catch (const AudioError &error) {
		throw RunnerError(RunnerError::Kind::file, std::string("Cannot write the sound for the video: ") + error.what());
	}
}

void writeAudioOfFrames(const std::string &path, long first, long count, double fps, const SoundFile &into, bool loop,
	const std::string &option)
{
	DecodedAudio decoded;
	try {
		// Decoding straight to the site's rate and two channels lets the loop below index the file
		// with the same sample numbers as the video.
		decoded = decodeAudioFile(path, soundSiteRate, 2);
	} catch (const AudioError &error) {
		throw RunnerError(RunnerError::Kind::input, option + ": " + error.what());
	}
	SampleRange range = samplesOfFrames(first, count, fps, soundSiteRate);
	checkVideoSoundLength(range, 2 * sizeof(float));
	std::vector<float> samples(size_t(range.end - range.first) * 2, 0.0f);
	const int64_t length = decoded.frames();
	// The test of length guards the remainder below against division by zero; a track with no
	// samples leaves the whole range silent.
	for (int64_t n = range.first; length > 0 && n < range.end; ++n) {
		// n counts from the start of the video, not of this range, so shards of a looping track
		// stay in step: with 5 samples, n = 12 reads sample 2.
		int64_t from = loop ? n % length : n;
		if (from >= length)
			break;
		for (int c = 0; c < 2; ++c)
			samples[size_t(2 * (n - range.first) + c)] = decoded.samples[size_t(2 * from + c)];
	}
	try {
		writeWav(into.path(), soundSiteRate, 2, samples.data(), size_t(range.end - range.first));
	} catch (const AudioError &error) {
		throw RunnerError(RunnerError::Kind::file, std::string("Cannot write the sound for the video: ") + error.what());
	}
}

void addJoinSoundOptions(CLI::App *join, JoinSound &sound)
{
	// CLI11 keeps references to these strings and fills them when it parses, so the JoinSound must
	// outlive the parse.
	join->add_option("--shadertoy", sound.shadertoyFile, "The program the frames were rendered from (the site's JSON "
		"or a folder): its Sound pass, rendered once for all the frames, is the video's sound");
	join->add_option("--shader", sound.shaderFile, "The same for a --shader program that defines mainSound");
}

bool prepareJoinSound(JoinSound &sound, const EncoderOptions &encoding, zel::JoinOptions &options)
{
	if (!sound.shaderFile.empty() && !sound.shadertoyFile.empty())
		throw usageError("Give the program with --shader or --shadertoy, not both");
	bool program = !sound.shaderFile.empty() || !sound.shadertoyFile.empty();
	if (program && (encoding.noAudio || !encoding.audio.empty()))
		throw usageError(std::string(encoding.noAudio ? "--no-audio" : "--audio")
			+ " and a program's Sound pass (--shadertoy, --shader) are two sounds: give one");
	// No sound is wanted: audioFor is left as it was.
	if (encoding.noAudio || (!program && encoding.audio.empty()))
		return false;
	if (program) {
		ProgramInputs inputs;
		inputs.shadertoyFile = sound.shadertoyFile;
		// Read now, not in audioFor, so that a program without a Sound pass is refused before any
		// frames are joined.
		sound.pass = soundProgramOf(inputs, sound.shaderFile);
		if (!sound.pass)
			throw RunnerError(RunnerError::Kind::input, (sound.shaderFile.empty() ? sound.shadertoyFile : sound.shaderFile)
				+ " has no Sound pass: it defines no mainSound, so the video would have no sound; leave it out (for a "
				"program whose Image pass reads music, give the track with --audio)");
	}
	// sound and encoding are captured by reference and must outlive every call of audioFor; fps is
	// copied, so options.fps must be set before this point.
	options.audioFor = [&sound, &encoding, fps = options.fps](long first, long count) {
		// Kept in sound so that the file is still there after the call returns. A second call
		// removes the earlier folder and makes a new one.
		sound.file.emplace();
		if (sound.pass)
			writeSoundOfFrames(Common{}, *sound.pass, first, count, fps, *sound.file);
		else
			writeAudioOfFrames(encoding.audio, first, count, fps, *sound.file);
		return sound.file->path();
	};
	return true;
}

CLI::App *addSoundCommand(CLI::App &app, Common &common, ImageSettings &settings, ProgramInputs &program,
	SoundOptions &options)
{
	CLI::App *command = app.add_subcommand("sound", "Render a program's Sound pass to a WAV file, or raw samples");
	addCommon(command, common);
	command->add_option("--shader", settings.shaderFile, "A file holding a Sound pass (vec2 mainSound(int samp, float "
		"time), or the older vec2 mainSound(float time))");
	command->add_option("--shadertoy", program.shadertoyFile, "A program as the site exports it (JSON), or a folder "
		"of pass files with a Sound.glsl: its Sound pass, with its Common text in front");
	command->add_option("--seconds", options.seconds, "How many seconds, at most the 180 the site renders of a Sound "
		"pass")->capture_default_str();
	command->add_option("--sample-rate", options.rate, "Samples a second, 8000 to 192000; also the pass's iSampleRate")
		->capture_default_str();
	// The check leaves only these two names, so sound() can take whatever is not f32 as s16.
	command->add_option("--sample-format", options.format, "s16 (16-bit, as the site saves sound) or f32 (32-bit "
		"floats, as it plays it)")->capture_default_str()->check(CLI::IsMember({"s16", "f32"}));
	command->add_option("-o,--output", options.output, "The WAV file to write, or - for raw little-endian stereo "
		"samples on standard output")->required();
	command->add_option("--date", options.date, "iDate, as the site takes it once for the whole sound (in whole "
		"seconds): an ISO 8601 date-time such as 2026-03-15T10:20:30 (local) or ...Z (default: when the run starts)");
	return command;
}

int sound(const Common &common, const ImageSettings &settings, ProgramInputs &program, const SoundOptions &options)
{
	validate(common, nullptr);
	// The two sides are equal when both files are given or neither is, so one test refuses both
	// cases.
	if (settings.shaderFile.empty() == program.shadertoyFile.empty())
		throw usageError("Give the program with --shader or with --shadertoy");
	if (options.output.empty())
		throw usageError(emptyOutputName);
	try {
		checkSoundRate(options.rate, "--sample-rate");
		checkSoundSeconds(options.seconds, "--seconds");
	} catch (const AudioError &error) {
		throw usageError(error.what());
	}
	std::string date;
	if (!options.date.empty()) {
		std::optional<double> parsed = shadertoy::parseIsoDate(options.date);
		if (!parsed)
			throw usageError("--date must be an ISO 8601 date-time such as 2026-03-15T10:20:30 or 2026-03-15T10:20:30Z, "
				"not " + options.date);
		date = jsonNumber(*parsed);
	}
	// Tested before the pass is read and rendered, so a bad path does not cost a whole rendering.
	if (options.output != "-")
		zel::checkOutputWritable(options.output);
	std::optional<SoundProgram> pass = soundProgramOf(program, settings.shaderFile);
	if (!pass)
		throw RunnerError(RunnerError::Kind::input, (settings.shaderFile.empty() ? program.shadertoyFile : settings.shaderFile)
			+ " has no Sound pass: it defines no vec2 mainSound(int samp, float time) (nor the older vec2 "
			"mainSound(float time))");
	SampleFormat format = options.format == "f32" ? SampleFormat::f32 : SampleFormat::s16;
	SoundTrack track = renderSound(common, *pass, soundSampleCount(options.seconds, options.rate), options.rate, format,
		date);
	try {
		if (options.output == "-")
			track.writeRaw(STDOUT_FILENO);
		else
			track.writeWav(options.output);
	} catch (const AudioError &error) {
		throw RunnerError(options.output == "-" && errno == EPIPE ? RunnerError::Kind::readerGone : RunnerError::Kind::file,
			std::string("Cannot write the sound: ") + error.what());
	}
	// Goes to standard error because standard output may be carrying the raw samples.
	std::fprintf(stderr, "zelrun: wrote %s (%lld samples a channel at %d Hz, %s)\n",
		options.output == "-" ? "the sound to standard output" : options.output.c_str(), static_cast<long long>(track.frames()),
		options.rate, options.format == "f32" ? "32-bit float" : "16-bit");
	return 0;
}

}  // namespace zel::run
