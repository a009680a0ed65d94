// zelrun sound end to end against the real composition shadertoy: a Sound pass's samples as
// the site computes them (both entry points, Common in front, the rate, both sample formats,
// across a block's edge), raw samples on standard output, and the options and programs refused
// with nothing written.
#include "ZelrunTestSupport.h"

#include "runner/audio/ZelAudioDecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using zeltest::runZelrun;
using zeltest::Scratch;

// The 16-bit value the site saves for a channel value c: its two-byte code less 32767.
int saved(double c)
{
	double v = std::floor((0.5 + 0.5 * c) * 65536);
	int low = std::clamp(int(v - 256 * std::floor(v / 256)), 0, 255), high = std::clamp(int(std::floor(v / 256)), 0, 255);
	return std::min(32767, low + 256 * high - 32767);
}

// The strongest frequency in the first `count` samples of one channel, to a tenth of a hertz
// below `highest`: the DFT's magnitude scanned and refined around its peak.
double peakFrequency(const std::vector<float> &interleaved, int channel, int rate, size_t count, double highest)
{
	auto magnitude = [&](double frequency) {
		double re = 0, im = 0;
		for (size_t n = 0; n < count; ++n) {
			double phase = 2 * M_PI * frequency * double(n) / rate;
			re += interleaved[2 * n + size_t(channel)] * std::cos(phase);
			im -= interleaved[2 * n + size_t(channel)] * std::sin(phase);
		}
		return re * re + im * im;
	};
	double best = 0, bestMagnitude = -1;
	for (double step : {10.0, 1.0, 0.1}) {
		double from = best ? best - 10 * step : step, to = best ? best + 10 * step : highest;
		for (double f = from; f <= to; f += step)
			if (double m = magnitude(f); m > bestMagnitude)
				bestMagnitude = m, best = f;
	}
	return best;
}

// The time a sample's texel computes, in 32-bit floats as the GPU does: its block's offset plus
// its place in the block over the rate, from the texel's centre.
float texelTime(int64_t n, int rate)
{
	int64_t block = n / 262144, inBlock = n % 262144;
	float x = float(inBlock % 512) + 0.5f, y = float(inBlock / 512) + 0.5f;
	return float(double(block * 262144) / rate) + ((x - 0.5f) + (y - 0.5f) * 512.0f) / float(rate);
}

// Every sample of the track against what the program returns at its time (computed in 32-bit
// floats, as the GPU computes it and the site's sound carries it), within one 16-bit step (the
// GPU's sine is not the library's); the count of frames exact.
void expectSamples(const std::string &wav, int rate, double seconds, double left, double right, bool floats)
{
	zel::DecodedAudio got = zel::decodeAudioFile(wav, rate, 2);
	ASSERT_EQ(got.frames(), int64_t(std::floor(seconds * rate)));
	int worst = 0;
	int64_t worstAt = 0;
	for (int64_t n = 0; n < got.frames(); ++n) {
		float t = texelTime(n, rate);
		double l = 0.5 * std::sin(double(float(6.2831853f * float(left)) * t));
		double r = 0.25 * std::sin(double(float(6.2831853f * float(right)) * t));
		for (int c = 0; c < 2; ++c) {
			float sample = got.samples[size_t(2 * n + c)];
			double expected = floats ? (saved(c ? r : l) + 32767) / 65535.0 * 2 - 1 : saved(c ? r : l) / 32768.0;
			int off = int(std::lround(std::fabs(sample - expected) * 32768));
			if (off > worst)
				worst = off, worstAt = n;
		}
	}
	EXPECT_LE(worst, 1) << "sample " << worstAt;
	EXPECT_NEAR(peakFrequency(got.samples, 0, rate, 8192, 2000), left, 0.5);
	EXPECT_NEAR(peakFrequency(got.samples, 1, rate, 8192, 2000), right, 0.5);
}

std::string bytesOf(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), {}};
}

// A tone of `left` Hz at half level and one of `right` at a quarter, through each way a
// program comes: the current entry point, the older one, a Common text that holds the tone,
// the site's export, a folder with a Sound.glsl; at the site's rate and another, and in
// floats. Seven seconds cross the first block's edge (262,144 samples, 5.94 s at 44.1 kHz).
TEST(ZelrunSound, ToneAsTheSiteComputesIt)
{
	const std::string current = "vec2 mainSound(int samp, float time) { return vec2(0.5 * sin(6.2831853 * 440.0 * time), "
		"0.25 * sin(6.2831853 * 1000.0 * time)); }";
	const std::string older = "vec2 mainSound( in float time ) { return vec2(0.5 * sin(6.2831853 * 440.0 * time), "
		"0.25 * sin(6.2831853 * 1000.0 * time)); }";
	const std::string common = "vec2 tone(float t) { return vec2(0.5 * sin(6.2831853 * 440.0 * t), "
		"0.25 * sin(6.2831853 * 1000.0 * t)); }";
	const std::string withCommon = "vec2 mainSound(int samp, float time) { return tone(time); }";
	auto json = [](const std::string &text) {
		std::string out = "\"";
		for (char c : text)
			out += c == '"' ? std::string("\\\"") : std::string(1, c);
		return out + "\"";
	};
	Scratch scratch;
	std::filesystem::create_directories(scratch.folder / "folder");
	scratch.write("folder/Image.glsl", "void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }");
	scratch.write("folder/Common.glsl", common);
	scratch.write("folder/Sound.glsl", withCommon);
	scratch.write("export.json", R"({"Shader": {"renderpass": [{"type": "common", "code": )" + json(common)
		+ R"(}, {"type": "image", "code": "void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }", "inputs": []},)"
		+ R"( {"type": "sound", "name": "Sound", "code": )" + json(withCommon) + R"(, "inputs": []}]}})");
	struct Case {
		const char *what;
		std::string program;
		int rate;
		const char *format;
	} cases[] = {
		{"the current entry point", "--shader " + scratch.write("current.glsl", current), 44100, "s16"},
		{"the older entry point", "--shader " + scratch.write("older.glsl", older), 44100, "s16"},
		{"another rate, in floats", "--shader " + scratch.path("current.glsl"), 48000, "f32"},
		{"the site's export with Common", "--shadertoy " + scratch.path("export.json"), 44100, "s16"},
		{"a folder with Common", "--shadertoy " + scratch.path("folder"), 22050, "s16"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::string wav = scratch.path(std::string(c.format) + std::to_string(c.rate) + ".wav");
		zeltest::Outcome outcome = runZelrun("sound " + c.program + " --seconds 7 --sample-rate " + std::to_string(c.rate)
			+ " --sample-format " + c.format + " -o " + wav);
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		EXPECT_NE(outcome.output.find("zelrun: wrote " + wav), std::string::npos) << outcome.output;
		expectSamples(wav, c.rate, 7, 440, 1000, std::string(c.format) == "f32");
	}
}

// -o - writes the very samples of the WAV file, raw, and nothing else; the site's own sample
// index reaches the program (iSampleOffset across blocks), and the length is the rate's.
TEST(ZelrunSound, RawSamplesOnStandardOutput)
{
	Scratch scratch;
	// Right: the sample's index within its 512, exact in 16 bits; left: the index's block.
	std::string shader = scratch.write("index.glsl", "vec2 mainSound(int samp, float time) { return vec2(float(samp / "
		"262144) / 8.0, float(samp % 512) / 512.0 - 0.5); }");
	std::string wav = scratch.path("index.wav"), raw = scratch.path("index.raw");
	ASSERT_EQ(runZelrun("sound --shader " + shader + " --seconds 6.5 -o " + wav).status, 0);
	zeltest::Outcome outcome = zeltest::runZelrunToFile("sound --shader " + shader + " --seconds 6.5 -o -", raw);
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	std::string file = bytesOf(wav), samples = bytesOf(raw);
	ASSERT_EQ(samples.size(), size_t(286650) * 4);
	ASSERT_GE(file.size(), samples.size());
	EXPECT_EQ(file.substr(file.size() - samples.size()), samples);
	const auto *values = reinterpret_cast<const int16_t *>(samples.data());
	for (size_t n : {size_t(0), size_t(511), size_t(512 * 300 + 7), size_t(262143), size_t(262144), size_t(286649)}) {
		EXPECT_EQ(values[2 * n], saved(double(n / 262144) / 8)) << n;
		EXPECT_EQ(values[2 * n + 1], saved(double(n % 512) / 512 - 0.5)) << n;
	}
}

// iDate is the date given, taken once for the whole sound in whole seconds, as the site takes it:
// the same in the last block as in the first, with no fraction of a second.
TEST(ZelrunSound, TheDateInWholeSeconds)
{
	Scratch scratch;
	std::string shader = scratch.write("date.glsl", "vec2 mainSound(int samp, float time) { return vec2(fract(iDate.w), "
		"iDate.w / 65536.0); }");
	std::string raw = scratch.path("date.raw");
	zeltest::Outcome outcome = zeltest::runZelrunToFile("sound --shader " + shader + " --seconds 6.5 --date "
		"2026-03-15T10:20:30.75 -o -", raw);
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	std::string samples = bytesOf(raw);
	ASSERT_EQ(samples.size(), size_t(286650) * 4);
	const auto *values = reinterpret_cast<const int16_t *>(samples.data());
	for (size_t n : {size_t(0), size_t(286649)}) {
		EXPECT_EQ(values[2 * n], saved(0)) << n;
		EXPECT_EQ(values[2 * n + 1], saved(37230.0 / 65536)) << n;
	}
	EXPECT_EQ(runZelrun("sound --shader " + shader + " --date yesterday -o " + scratch.path("x.wav")).status, 2);
}

// The pass goes by the site's rules, as the other passes do: a global left unset reads zero and
// an index past an array's end reads its last element, in every block.
TEST(ZelrunSound, TheSitesRules)
{
	Scratch scratch;
	std::string shader = scratch.write("rules.glsl", "float level;\nvec2 mainSound(int samp, float time)\n{\n"
		"\tlevel += 0.25;\n\tfloat a[4] = float[4](0.1, 0.2, 0.3, 0.4);\n\treturn vec2(level, a[samp % 512]);\n}\n");
	std::string raw = scratch.path("rules.raw");
	zeltest::Outcome outcome = zeltest::runZelrunToFile("sound --shader " + shader + " --seconds 6.5 -o -", raw);
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	std::string samples = bytesOf(raw);
	ASSERT_EQ(samples.size(), size_t(286650) * 4);
	const auto *values = reinterpret_cast<const int16_t *>(samples.data());
	const double a[4] = {0.1, 0.2, 0.3, 0.4};
	for (size_t n : {size_t(0), size_t(2), size_t(3), size_t(4), size_t(511), size_t(262144 + 100), size_t(286649)}) {
		EXPECT_EQ(values[2 * n], saved(0.25)) << n;
		EXPECT_EQ(values[2 * n + 1], saved(float(a[std::min<size_t>(n % 512, 3)]))) << n;
	}
}

// What cannot be rendered is refused with the option or pass named and nothing written: 2 for
// the command line, 1 for the program.
TEST(ZelrunSound, RefusedWithNothingWritten)
{
	Scratch scratch;
	std::string good = scratch.write("good.glsl", "vec2 mainSound(int s, float t) { return vec2(0.0); }");
	std::string broken = scratch.write("broken.glsl", "vec2 mainSound(int s, float t)\n{\n\treturn nothing;\n}\n");
	std::string image = scratch.write("image.glsl", "void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }");
	// The site declares no iTime for this pass.
	std::string iTime = scratch.write("itime.glsl", "vec2 mainSound(int s, float t)\n{ return vec2(sin(iTime)); }\n");
	std::string wrongEntry = scratch.write("wrongentry.glsl", "float mainSound(int s, float t) { return 0.0; }\n");
	std::string noSound = scratch.write("nosound.json", R"({"renderpass": [{"type": "image", "code": "void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }"}]})");
	scratch.write("notjson.json", "{");
	struct Case {
		std::string arguments;
		int status;
		const char *says;
	} cases[] = {
		{"--shader " + good + " --sample-rate 7999", 2, "--sample-rate 7999 is outside 8000 to 192000"},
		{"--shader " + good + " --sample-rate 192001", 2, "--sample-rate 192001 is outside 8000 to 192000"},
		{"--shader " + good + " --seconds 180.5", 2, "beyond the 180 seconds the site renders"},
		{"--shader " + good + " --seconds 0", 2, "--seconds 0 is not a positive number"},
		{"--shader " + good + " --seconds nan", 2, "--seconds"},
		{"--shader " + good + " --sample-format u8", 2, "--sample-format"},
		{"--seconds 1", 2, "Give the program with --shader or with --shadertoy"},
		{"--shader " + broken + " --seconds 1", 1, "Sound: Line 3"},
		{"--shader " + iTime + " --seconds 1", 1, "Sound: Line 2: error: 'iTime' : undeclared identifier"},
		{"--shader " + wrongEntry + " --seconds 1", 1, "Sound: error: the program has no vec2 mainSound(int samp, float time)"},
		{"--shader " + image + " --seconds 1", 1, "has no Sound pass"},
		{"--shadertoy " + noSound + " --seconds 1", 1, "has no Sound pass"},
		{"--shadertoy " + scratch.path("notjson.json") + " --seconds 1", 1, "The text is not JSON."},
		{"--shader " + scratch.path("missing.glsl") + " --seconds 1", 1, "missing.glsl"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.arguments);
		std::string wav = scratch.path("out.wav");
		zeltest::Outcome outcome = runZelrun("sound " + c.arguments + " -o " + wav);
		EXPECT_EQ(outcome.status, c.status) << outcome.output;
		EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
		EXPECT_FALSE(std::filesystem::exists(wav));
	}
}

}  // namespace

namespace {

// What a shell command prints on standard output.
std::string commandOutput(const std::string &command)
{
	std::string text;
	FILE *pipe = popen(command.c_str(), "r");
	char buffer[4096];
	for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
		text.append(buffer, got);
	pclose(pipe);
	return text;
}

// The video's streams as ffprobe sees them, with their lengths: "video,2.000000\naudio,2.000000\n".
std::string streamsOf(const std::string &video)
{
	return commandOutput("ffprobe -v error -show_entries stream=codec_type,duration -of csv=p=0 " + video);
}

// The video's audio packets, as they are stored.
std::string audioPacketsOf(const std::string &video)
{
	return commandOutput("ffmpeg -v error -i " + video + " -map 0:a -c copy -f data -");
}

// The video's sound decoded, as stereo floats at 44.1 kHz.
std::vector<float> soundOf(const Scratch &scratch, const std::string &video)
{
	std::string wav = scratch.path("decoded.wav");
	commandOutput("ffmpeg -v error -y -i " + video + " -vn -c:a pcm_f32le " + wav);
	return zel::decodeAudioFile(wav, 44100, 2).samples;
}

const char *const imageAndSound = "void mainImage(out vec4 c, in vec2 f) { c = vec4(fract(iTime), 0.5, 0.0, 1.0); }\n"
	"vec2 mainSound(int samp, float time) { return vec2(0.5 * sin(6.2831853 * 440.0 * time), "
	"0.5 * sin(6.2831853 * 660.0 * time)); }\n";

// The Sound pass is the video's sound for exactly its length; --audio puts a file's in its place,
// cut to the same length; --no-audio leaves it out; a file that is no audio is refused with
// nothing written.
TEST(ZelrunSound, TheVideosSound)
{
	Scratch scratch;
	std::string shader = scratch.write("both.glsl", imageAndSound);
	std::string tone = scratch.path("tone.wav");
	ASSERT_EQ(runZelrun("sound --seconds 5 -o " + tone + " --shader " + scratch.write("tone.glsl",
		"vec2 mainSound(int samp, float time) { return vec2(0.5 * sin(6.2831853 * 1000.0 * time)); }")).status, 0);
	const std::string frames = "sequence --shader " + shader + " --frames 45 --fps 30 --width 64 --height 48 --video ";
	struct Case {
		const char *what, *options, *streams;
		double left, right;
	} cases[] = {
		{"the Sound pass", "", "video,1.500000\naudio,1.500000\n", 440, 660},
		{"a file given", " --audio " , "video,1.500000\naudio,1.500000\n", 1000, 1000},
		{"no sound", " --no-audio", "video,1.500000\n", 0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::string video = scratch.path("video.mp4");
		std::string options = std::string(c.options) == " --audio " ? c.options + tone : c.options;
		zeltest::Outcome outcome = runZelrun(frames + video + options);
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		EXPECT_EQ(streamsOf(video), c.streams);
		if (c.left) {
			std::vector<float> sound = soundOf(scratch, video);
			ASSERT_GE(sound.size(), size_t(2 * 16384));
			// Past the encoder's first packet, whose start it fades in.
			std::vector<float> middle(sound.begin() + 2 * 4096, sound.end());
			EXPECT_NEAR(peakFrequency(middle, 0, 44100, 8192, 2000), c.left, 1);
			EXPECT_NEAR(peakFrequency(middle, 1, 44100, 8192, 2000), c.right, 1);
		}
	}
	std::string refused = scratch.path("refused.mp4");
	zeltest::Outcome outcome = runZelrun(frames + refused + " --audio " + shader);
	EXPECT_EQ(outcome.status, 1) << outcome.output;
	EXPECT_NE(outcome.output.find("--audio: the audio file " + shader + " is not in an audio format"), std::string::npos)
		<< outcome.output;
	EXPECT_FALSE(std::filesystem::exists(refused));
	// A sound longer than one WAV file holds is refused before anything renders or is held.
	outcome = runZelrun("sequence --shader " + shader + " --frames 10000000 --fps 1 --width 8 --height 8 --video " + refused);
	EXPECT_EQ(outcome.status, 2) << outcome.output;
	EXPECT_NE(outcome.output.find("The video's sound would be longer than one WAV file holds"), std::string::npos)
		<< outcome.output;
	EXPECT_FALSE(std::filesystem::exists(refused));
}

// Frames rendered in three shards and joined with the program get the sound once, in join: the
// very audio packets of one unsplit run's video.
TEST(ZelrunSound, AJoinedVideosSoundIsAnUnsplitRunsBytes)
{
	Scratch scratch;
	std::string shader = scratch.write("both.glsl", imageAndSound);
	const std::string frames = "sequence --shader " + shader + " --frames 50 --fps 25 --width 64 --height 48 ";
	std::string pattern = scratch.path("frames/f%04d.png");
	for (int shard = 0; shard < 3; ++shard) {
		zeltest::Outcome outcome = runZelrun(frames + "-o " + pattern + " --shard " + std::to_string(shard) + "/3");
		ASSERT_EQ(outcome.status, 0) << outcome.output;
	}
	std::string joined = scratch.path("joined.mp4"), whole = scratch.path("whole.mp4");
	zeltest::Outcome outcome = runZelrun("join -i " + pattern + " --fps 25 --shader " + shader + " " + joined);
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	ASSERT_EQ(runZelrun(frames + "--video " + whole).status, 0);
	EXPECT_EQ(streamsOf(joined), "video,2.000000\naudio,2.000000\n");
	std::string packets = audioPacketsOf(whole);
	EXPECT_GT(packets.size(), 1000u);
	EXPECT_EQ(audioPacketsOf(joined), packets);
}

}  // namespace

#include "runner/audio/ZelAudioAnalyser.h"

namespace {

// Draws the channel's texture as it is: the bottom row of the 512×2 frame samples the spectrum
// (v = 0.25), the top row the waveform (v = 0.75), each at its texel's centre; blue is the
// channel's time over 100.
const char *const showsTheTexture = "void mainImage(out vec4 c, in vec2 f) {\n"
	"\tvec4 t = texture(iChannel0, vec2(f.x / 512.0, f.y < 1.0 ? 0.25 : 0.75));\n"
	"\tc = vec4(t.r, t.g, iChannelTime[0] / 100.0, 1.0);\n}\n";

// The raw frames zelrun writes on standard output (top row first, RGBA).
std::string rawFrames(const Scratch &scratch, const std::string &arguments)
{
	std::string raw = scratch.path("frames.raw");
	zeltest::Outcome outcome = zeltest::runZelrunToFile(arguments + " -o -", raw);
	EXPECT_EQ(outcome.status, 0) << outcome.output;
	return bytesOf(raw);
}

// A music channel over a tone sweep (200 Hz rising 400 Hz a second): each frame's texture is
// the analyser's for the track at the frame's time, byte for byte (the analyser itself is held
// to the browser's by the audio oracle), its spectrum's peak follows the tone up (a few frames
// behind, as the smoothing lags), the waveform row is the track's, iChannelTime its time; and a
// run that starts at frame 30 gives frame 30 on the same bytes as one run from 0.
TEST(ZelrunSound, AMusicChannelOverAToneSweep)
{
	Scratch scratch;
	std::string sweep = scratch.path("sweep.wav");
	ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i 'aevalsrc=0.5*sin(2*PI*(200*t+200*t*t)):s=44100:d=3' "
		+ sweep).c_str()), 0);
	std::string shader = scratch.write("texture.glsl", showsTheTexture);
	const std::string frames = "sequence --shader " + shader + " --channel0-audio " + sweep
		+ " --width 512 --height 2 --fps 30 ";
	std::string whole = rawFrames(scratch, frames + "--frames 60");
	const size_t frameBytes = 512 * 2 * 4;
	ASSERT_EQ(whole.size(), 60 * frameBytes);
	zel::MusicChannel expected(zel::decodeAudioFile(sweep, 44100, 2), 30);
	for (long n = 0; n < 60; ++n) {
		SCOPED_TRACE("frame " + std::to_string(n));
		const auto *frame = reinterpret_cast<const uint8_t *>(whole.data() + size_t(n) * frameBytes);
		const zel::AudioTexture &texture = expected.texture(n);
		int spectrumOff = 0, waveformOff = 0, peak = 0;
		for (int k = 0; k < 512; ++k) {
			// The spectrum is the frame's bottom row, the waveform its top row.
			spectrumOff += frame[(512 + k) * 4] != texture[size_t(k)];
			waveformOff += frame[k * 4] != texture[size_t(512 + k)];
			if (frame[(512 + k) * 4] > frame[(512 + peak) * 4])
				peak = k;
			EXPECT_EQ(frame[(512 + k) * 4 + 1], 0);  // one channel: (v, 0, 0, 1)
		}
		EXPECT_EQ(spectrumOff, 0);
		EXPECT_EQ(waveformOff, 0);
		EXPECT_NEAR(frame[2] / 255.0 * 100, double(n) / 30, 0.4);
		if (n >= 10) {
			// f(t) = 200 + 400·t Hz at bin f·2048/44100; the peak at most ten frames behind.
			auto bin = [](double t) { return (200 + 400 * t) * 2048 / 44100; };
			double t = double(n) / 30;
			EXPECT_GE(peak, int(bin(t - 10.0 / 30)) - 1);
			EXPECT_LE(peak, int(bin(t)) + 2);
		}
	}
	std::string later = rawFrames(scratch, frames + "--frames 10 --start-frame 30");
	EXPECT_EQ(later, whole.substr(30 * frameBytes, 10 * frameBytes));
}

// Music channels of the site's export and of a folder read their tracks by name; a streamed
// track not given reads silence with a line; a track that does not decode is refused naming
// the channel; and the Image pass's track is the video's sound.
TEST(ZelrunSound, MusicChannelsOfAProgramAndTheirTracks)
{
	Scratch scratch;
	std::string tone = scratch.path("media/track.wav");
	std::filesystem::create_directories(scratch.folder / "media");
	ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i 'sine=frequency=1000:sample_rate=44100:duration=2' " + tone).c_str()), 0);
	scratch.write("media/broken.mp3", "not an mp3");
	const std::string media = " --media " + scratch.path("media");
	auto program = [&](const std::string &name, const std::string &kind, const std::string &src) {
		return scratch.write(name, R"({"Shader": {"renderpass": [{"type": "image", "code": )"
			R"("void mainImage(out vec4 c, in vec2 f) { vec4 t = texture(iChannel0, vec2(f.x / 512.0, f.y < 1.0 ? 0.25 : 0.75)); c = vec4(t.r, t.g, iChannelTime[0] / 10.0, 1.0); }",)"
			R"( "inputs": [{"channel": 0, "ctype": ")" + kind + R"(", "src": ")" + src + R"(", "id": 1, "sampler": {"filter": "mipmap", "wrap": "repeat", "vflip": "true"}}]}]}})")
			+ media;
	};
	std::filesystem::create_directories(scratch.folder / "folder");
	scratch.write("folder/Image.glsl", showsTheTexture);
	std::filesystem::copy_file(tone, scratch.folder / "folder/song.wav");
	scratch.write("folder/channels.json", R"({"Image": {"0": {"music": "song.wav"}}})");
	// The bins around 1000 Hz (bin 46.4) are loud in the spectrum row, and far bins quiet.
	auto loudAt1000 = [](const std::string &frame) {
		const auto *p = reinterpret_cast<const uint8_t *>(frame.data());
		return p[(512 + 46) * 4] > 200 && p[(512 + 300) * 4] < 100;
	};
	auto silent = [](const std::string &frame) {
		const auto *p = reinterpret_cast<const uint8_t *>(frame.data());
		return p[(512 + 46) * 4] == 0 && p[100 * 4] == 128;
	};
	const std::string size = " --width 512 --height 2 --fps 30 --frames 1 --start-frame 20";
	// Frame 20 at 30 fps: the track's time, 0.667 s, is blue 17 as the programs above show it
	// (time / 10), 2 as the folder's does (time / 100); a microphone's time is 0, as on the site.
	struct Case {
		const char *what;
		std::string program;
		std::function<bool(const std::string &)> reads;
		int blue;
		const char *says;
	} cases[] = {
		{"music by the site's name", program("music.json", "music", "/media/a/track.wav"), loudAt1000, 17, ""},
		{"streamed music by name", program("stream.json", "musicstream", "https://example.invalid/track.wav"), loudAt1000,
			17, ""},
		{"streamed music not given", program("missing.json", "musicstream", "https://example.invalid/elsewhere"), silent, 0,
			"Image channel 0 reads streamed music (elsewhere), which is not in"},
		{"the microphone", program("mic.json", "mic", ""), silent, 0, "Image channel 0 reads a microphone, which has no track"},
		{"the microphone given a track", program("mic.json", "mic", "") + " --channel0-audio " + tone, loudAt1000, 0, ""},
		{"a folder's music", scratch.path("folder"), loudAt1000, 2, ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::string raw = scratch.path("frame.raw");
		zeltest::Outcome outcome = zeltest::runZelrunToFile("sequence --shadertoy " + c.program + size + " -o -", raw);
		ASSERT_EQ(outcome.status, 0) << outcome.output;
		EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
		std::string frame = bytesOf(raw);
		EXPECT_TRUE(c.reads(frame));
		ASSERT_GE(frame.size(), 3u);
		EXPECT_NEAR(uint8_t(frame[2]), c.blue, 1);
	}
	struct Refusal {
		std::string arguments;
		int status;
		std::string says;
	} refusals[] = {
		{"--shadertoy " + program("broken.json", "music", "/media/a/broken.mp3"), 1, "Image channel 0: the audio file"},
		{"--shadertoy " + program("absent.json", "music", "/media/a/absent.mp3"), 1,
			"Image channel 0 reads the track absent.mp3, which is not in"},
		{"--shader " + scratch.write("plain.glsl", showsTheTexture) + " --channel0-audio " + scratch.path("media/broken.mp3"),
			1, "--channel0-audio: the audio file"},
		{"--shadertoy " + program("other.json", "music", "/media/a/track.wav") + " --channel1-audio " + tone, 2,
			"--channel1-audio: the program's Image pass reads no music"},
	};
	for (const Refusal &c : refusals) {
		SCOPED_TRACE(c.arguments);
		zeltest::Outcome outcome = runZelrun("sequence " + c.arguments + size + " -o " + scratch.path("f%02d.png"));
		EXPECT_EQ(outcome.status, c.status) << outcome.output;
		EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
		EXPECT_FALSE(std::filesystem::exists(scratch.path("f20.png")));
	}
	std::string video = scratch.path("music.mp4");
	zeltest::Outcome outcome = runZelrun("sequence --shadertoy " + program("music.json", "music", "/media/a/track.wav")
		+ " --width 64 --height 48 --fps 30 --frames 30 --video " + video);
	ASSERT_EQ(outcome.status, 0) << outcome.output;
	EXPECT_EQ(streamsOf(video), "video,1.000000\naudio,1.000000\n");
	std::vector<float> sound = soundOf(scratch, video);
	ASSERT_GE(sound.size(), size_t(2 * 16384));
	std::vector<float> middle(sound.begin() + 2 * 4096, sound.end());
	EXPECT_NEAR(peakFrequency(middle, 0, 44100, 8192, 2000), 1000, 1);
}

}  // namespace
