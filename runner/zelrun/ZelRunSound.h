// runner/zelrun/ZelRunSound.h: a program's Sound pass rendered to samples, as zelrun sound writes
// them and sequence --video muxes them: the shadertoy composition draws the pass a block at a
// time (its published input soundBlock asks for block j instead of a frame, and its image output
// then holds the block's 512×512 texels), and the blocks are decoded into one track
// (runner/audio/ZelSoundTrack.h). One thread.
#pragma once

#include "runner/audio/ZelSoundRender.h"
#include "runner/audio/ZelSoundTrack.h"
#include "runner/zelrun/ZelRun.h"
#include "runner/shards/ZelJoin.h"

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace zel::run {

using zel::SoundProgram;

// The Sound pass of the --shadertoy program (an export's "sound" pass, or a folder's
// Sound.glsl), or of the --shader file (which must define mainSound); nothing when the program
// has none. Throws RunnerError (input) for a file that cannot be read or is no program.
std::optional<SoundProgram> soundProgramOf(const ProgramInputs &program, const std::string &shaderFile);

// renderSound (runner/audio/ZelSoundRender.h) in the composition that `common` names (shadertoy
// beside zelrun by default), watching the interrupt.
SoundTrack renderSound(const Common &common, const SoundProgram &sound, int64_t frames, int rate, SampleFormat format,
	const std::string &date = {});

// A sound written for ffmpeg to mux: a WAV file in a folder of this run's own (made 0700 under
// $TMPDIR, or /tmp), removed with it.
class SoundFile {
public:
	SoundFile();
	~SoundFile();
	SoundFile(const SoundFile &) = delete;
	SoundFile &operator=(const SoundFile &) = delete;
	const std::string &path() const { return file; }

private:
	std::string folder, file;
};

// The samples of frames [first, first + count) at `fps`: sample k is at time k / rate, frame n
// at n / fps, so they are samples floor(first / fps · rate) up to floor((first + count) / fps ·
// rate); consecutive ranges of frames (shards) get consecutive samples, and together the very
// samples of the whole.
struct SampleRange {
	int64_t first = 0, end = 0;
};
SampleRange samplesOfFrames(long first, long count, double fps, int rate);

// The Sound pass's samples for frames [first, first + count), at the site's rate in its 16-bit
// form, written to `into` as a WAV file.
void writeSoundOfFrames(const Common &common, const SoundProgram &sound, long first, long count, double fps,
	const SoundFile &into);

// The audio of the file `path` (--audio) for frames [first, first + count), decoded to stereo at
// the site's rate, as 32-bit floats: the same range of samples as a Sound pass gets, silence
// past the file's end. Throws RunnerError (input) naming the option and the file when it does
// not decode.
// A looping track (a music channel's) repeats instead. `option` names where the file came from.
void writeAudioOfFrames(const std::string &path, long first, long count, double fps, const SoundFile &into,
	bool loop = false, const std::string &option = "--audio");

// join's sound: --audio FILE, or the Sound pass of the program the frames were rendered from
// (--shadertoy, --shader), rendered once for all the frames joined.
struct JoinSound {
	std::string shaderFile, shadertoyFile;
	std::optional<SoundProgram> pass;
	std::optional<SoundFile> file;
};
void addJoinSoundOptions(CLI::App *join, JoinSound &sound);
// Reads the program's Sound pass (nothing for --no-audio or --audio) and sets `options.audioFor`
// to write the sound when join has counted the frames. Whether the video will have sound, for
// the encoder's plan. Throws RunnerError (usage, input).
bool prepareJoinSound(JoinSound &sound, const EncoderOptions &encoding, zel::JoinOptions &options);

struct SoundOptions {
	double seconds = soundSiteSeconds;
	int rate = soundSiteRate;
	std::string format = "s16";
	std::string output;
	std::string date;  // --date: ISO 8601, as render takes it; empty: when the run starts
};

CLI::App *addSoundCommand(CLI::App &app, Common &common, ImageSettings &settings, ProgramInputs &program,
	SoundOptions &options);
int sound(const Common &common, const ImageSettings &settings, ProgramInputs &program, const SoundOptions &options);

}  // namespace zel::run
