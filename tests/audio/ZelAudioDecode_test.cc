// Decoding real files of each format ffmpeg makes here, and the files that must be refused.
#include "runner/audio/ZelAudioDecode.h"

#include "tests/audio/AudioTestFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>

namespace zel {
namespace {

using test::AudioFolder;

// The frequency of a clean tone, from its rising zero crossings.
double toneFrequency(const DecodedAudio &audio, int channel)
{
	// The scan starts at frame 1 because each step looks back one frame. A track of no frames or
	// one frame skips the loop and gets 0 from the check on the return line.
	int64_t first = -1, last = -1, crossings = 0;
	for (int64_t i = 1; i < audio.frames(); ++i) {
		float before = audio.samples[size_t((i - 1) * audio.channels + channel)];
		float now = audio.samples[size_t(i * audio.channels + channel)];
		// A zero sample counts as already risen, so a crossing that lands exactly on zero is
		// counted once, and a run of zeros adds nothing.
		if (before < 0 && now >= 0) {
			if (first < 0)
				first = i;
			last = i;
			++crossings;
		}
	}
	// N crossings enclose N - 1 whole periods. For 1000 Hz at 44100, 999 crossings from frame 45
	// to frame 44056 give 998 · 44100 / 44011, about 1000.02. Fewer than two crossings would
	// divide by zero, so they give 0.
	return crossings > 1 ? double(crossings - 1) * audio.rate / double(last - first) : 0;
}

TEST(AudioDecode, EachFormatGivesItsToneAndLength)
{
	AudioFolder folder;
	struct Case {
		const char *name;
		const char *codec;
		double lengthSlack;  // lossy encoders pad the ends
	};
	for (const Case &c : {Case{"tone.wav", "", 0}, Case{"tone.flac", "", 0}, Case{"tone.ogg", "-c:a libvorbis", 0.01},
			 Case{"tone.mp3", "-c:a libmp3lame", 0.06}}) {
		SCOPED_TRACE(c.name);
		std::string path = folder.track(c.name, "0.5*sin(2*PI*1000*t)", 1.0, 44100, c.codec);
		for (int rate : {44100, 22050, 48000}) {
			for (int channels : {1, 2}) {
				SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
				DecodedAudio audio = decodeAudioFile(path, rate, channels);
				EXPECT_EQ(audio.rate, rate);
				EXPECT_EQ(audio.channels, channels);
				// The 2 / rate allows two frames of rounding from resampling, even for the
				// lossless formats, whose own slack is 0.
				EXPECT_NEAR(audio.seconds(), 1.0, c.lengthSlack + 2.0 / rate);
				EXPECT_NEAR(toneFrequency(audio, 0), 1000.0, 2.0);
				if (channels == 2) {
					// Samples 200 and 201 are the left and right of frame 100, since the channels
					// are interleaved.
					EXPECT_EQ(audio.samples[200], audio.samples[201]) << "a mono track's two channels differ";
				}
			}
		}
	}
}

TEST(AudioDecode, StereoMixesToMonoAsTheAverage)
{
	AudioFolder folder;
	// The bar separates the two channels' expressions. Both values are exact in binary and the
	// codec stores floats, so the checks below can ask for equality.
	std::string path = folder.track("pair.wav", "0.5|0.25", 0.1, 44100, "-c:a pcm_f32le");
	DecodedAudio stereo = decodeAudioFile(path, 44100, 2);
	ASSERT_EQ(stereo.frames(), 4410);
	EXPECT_EQ(stereo.samples[10], 0.5f);
	EXPECT_EQ(stereo.samples[11], 0.25f);
	DecodedAudio mono = decodeAudioFile(path, 44100, 1);
	ASSERT_EQ(mono.frames(), 4410);
	// (0.5 + 0.25) / 2. A plain sum would give 0.75, and keeping one channel would give 0.5 or
	// 0.25.
	EXPECT_EQ(mono.samples[10], 0.375f);
}

TEST(AudioDecode, RefusesWhatIsNotATrackWithItsName)
{
	AudioFolder folder;
	std::string tone = folder.track("tone.wav", "sin(2*PI*440*t)", 1.0);
	std::ofstream(folder / "text.mp3") << "not audio at all, just some words\n";
	// The unnamed stream closes at the end of the statement, leaving a file of zero bytes.
	std::ofstream(folder / "empty.ogg");
	std::string noise(20000, '\0');
	// The bytes come from a fixed formula, so each run tests the same noise.
	for (size_t i = 0; i < noise.size(); ++i)
		noise[i] = char((i * 2654435761u) >> 13);
	std::ofstream(folder / "noise.flac", std::ios::binary) << noise;
	// A list that names another file: opening it would reach past the file given.
	std::ofstream(folder / "list.ffconcat") << "ffconcat version 1.0\nfile '" << tone << "'\n";
	// Opening a pipe for reading normally waits for a writer, and none ever comes here, so a
	// decoder that did so before checking the file's kind would hang the test.
	ASSERT_EQ(mkfifo((folder / "pipe.wav").c_str(), 0600), 0);
	// A damaged copy: a good header over garbage.
	std::string wav;
	{
		std::ifstream in(tone, std::ios::binary);
		wav.assign(std::istreambuf_iterator<char>(in), {});
	}
	// The cut copy is the first 44 bytes of the tone and nothing else.
	std::ofstream(folder / "cut.wav", std::ios::binary) << wav.substr(0, 44);

	struct Case {
		std::string path;
		const char *message;
	};
	// An empty message is a substring of any text, so those cases check only the error's type and
	// that it names the file.
	for (const Case &c : {Case{folder / "missing.wav", "cannot be opened"}, Case{folder.path.string(), "not a regular file"},
			 Case{folder / "pipe.wav", "not a regular file"}, Case{folder / "text.mp3", ""},
			 Case{folder / "empty.ogg", ""}, Case{folder / "noise.flac", ""}, Case{folder / "list.ffconcat", ""},
			 Case{folder / "cut.wav", ""}}) {
		SCOPED_TRACE(c.path);
		try {
			decodeAudioFile(c.path, 44100, 2);
			ADD_FAILURE() << "decoded";
		} catch (const AudioError &error) {
			EXPECT_THAT(error.what(), testing::HasSubstr("the audio file " + c.path));
			EXPECT_THAT(error.what(), testing::HasSubstr(c.message));
		}
	}
}

TEST(AudioDecode, AListNamingAnotherFileBesideItOpensNothing)
{
	// A concatenation list may name files relative to the working folder (absolute names it
	// refuses itself): from the folder that holds both, the named file must still stay shut.
	AudioFolder folder;
	folder.track("tone.wav", "sin(2*PI*440*t)", 1.0);
	std::ofstream(folder / "list.ffconcat") << "ffconcat version 1.0\nfile 'tone.wav'\n";
	// The working folder belongs to the whole process, so it is put back before the temporary
	// folder is removed.
	std::filesystem::path before = std::filesystem::current_path();
	std::filesystem::current_path(folder.path);
	// The tone beside the list is a real track: if the list were followed, decoding would succeed
	// and this check would fail. EXPECT_THROW carries on after a failure, so the folder is
	// restored either way.
	EXPECT_THROW(decodeAudioFile("list.ffconcat", 44100, 2), AudioError);
	std::filesystem::current_path(before);
}

TEST(AudioDecode, RefusesRatesChannelsAndLengthsOutOfRange)
{
	AudioFolder folder;
	std::string tone = folder.track("tone.wav", "sin(2*PI*440*t)", 1.0);
	// One step outside each limit is refused. The limits themselves are accepted further down,
	// where one second gives exactly as many frames as the rate.
	EXPECT_THROW(decodeAudioFile(tone, 7999, 2), AudioError);
	EXPECT_THROW(decodeAudioFile(tone, 192001, 2), AudioError);
	EXPECT_THROW(decodeAudioFile(tone, 44100, 3), AudioError);
	EXPECT_THROW(decodeAudioFile(tone, 44100, 0), AudioError);
	EXPECT_EQ(decodeAudioFile(tone, 8000, 1).frames(), 8000);
	EXPECT_EQ(decodeAudioFile(tone, 192000, 1).frames(), 192000);
	try {
		// The last argument is the longest length allowed, in seconds; the track lasts 1.
		decodeAudioFile(tone, 44100, 2, 0.5);
		ADD_FAILURE() << "decoded past the limit";
	} catch (const AudioError &error) {
		EXPECT_THAT(error.what(), testing::HasSubstr("longer than"));
	}
}

}  // namespace
}  // namespace zel
