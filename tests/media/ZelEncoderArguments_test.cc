// tests/media/ZelEncoderArguments_test.cc: the argument builder as a table of choices and
// refusals, the installed ffmpeg's encoder list, and one real encode per codec that ffmpeg
// has, checked with ffprobe.
#include "runner/media/ZelEncoderArguments.h"

#include "runner/ZelRunnerError.h"
#include "tests/media/MediaTestSupport.h"

#include <algorithm>

namespace zel::media {
namespace {

// Whether `needle` appears in `arguments` as consecutive arguments.
bool hasRun(const std::vector<std::string> &arguments, const std::vector<std::string> &needle)
{
	// The match must be unbroken and in order, so {"-crf", "31", "-b:v", "0"} is found only where
	// those four arguments stand side by side. That ties a value to its option: "-crf" in one
	// place and "31" in another do not count.
	return std::search(arguments.begin(), arguments.end(), needle.begin(), needle.end()) != arguments.end();
}

// Used in failure messages. The brackets show where each argument begins and ends, so one that
// holds spaces, such as [film; rm -rf /], cannot be mistaken for several.
std::string shown(const std::vector<std::string> &arguments)
{
	std::string text;
	for (const std::string &argument : arguments)
		text += "[" + argument + "] ";
	return text;
}

// Sets just the codec and the output name; the other choices keep the defaults of VideoEncoding.
// Nothing is checked here, so the refusal table can build pairs that do not fit, such as prores
// with out.mp4.
VideoEncoding make(const std::string &codec, const std::string &output)
{
	VideoEncoding encoding;
	encoding.codec = codec;
	encoding.output = output;
	return encoding;
}

// Plans each row and looks for the listed runs. A row names only what its choice should bring
// about: further arguments in the plan, and the order of the runs among themselves, are not
// checked.
TEST(EncoderArguments, MapsEachChoiceToItsArguments)
{
	struct Case {
		const char *what;
		VideoEncoding encoding;
		std::vector<std::vector<std::string>> expected;  // runs that must appear
	};
	// Takes the encoding by value, changes that copy and returns it, so a row of the table can
	// state its settings in one expression.
	auto with = [](VideoEncoding e, auto change) {
		change(e);
		return e;
	};
	const std::string tags709tv = "-color_primaries";
	// The default h264 row pads because yuv420p halves the colour planes both ways and needs even
	// sides: a width of 641 becomes ceil(641/2)*2 = 642. yuv444p and the RGB of ffv1 have
	// full-size planes, so their filters have no pad. The out.MOV row also covers an extension in
	// capitals, and the audio row ends its second map with "?", which lets ffmpeg go on when input
	// 1 has no sound.
	const Case cases[] = {
		{"h264 defaults", make("h264", "out.mp4"),
			{{"-c:v", "libx264"}, {"-pix_fmt", "yuv420p"},
				{"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,"
						"setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709"},
				{"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "tv"}}},
		{"h264 crf, preset, full range",
			with(make("h264", "out.mkv"), [](VideoEncoding &e) { e.crf = 18; e.preset = "slow"; e.range = ColorRange::full; }),
			{{"-crf", "18"}, {"-preset", "slow"}, {"-color_range", "pc"}}},
		{"h265 in mp4 gets its tag", with(make("h265", "out.mp4"), [](VideoEncoding &e) { e.bitrate = "8M"; }),
			{{"-c:v", "libx265"}, {"-b:v", "8M"}, {"-tag:v", "hvc1"}}},
		{"vp9 constant quality needs bitrate 0", with(make("vp9", "out.webm"), [](VideoEncoding &e) { e.crf = 31; }),
			{{"-c:v", "libvpx-vp9"}, {"-crf", "31", "-b:v", "0"}}},
		{"vp9 alpha", with(make("vp9", "out.webm"), [](VideoEncoding &e) { e.keepAlpha = true; }),
			{{"-pix_fmt", "yuva420p"}}},
		{"av1 speed", with(make("av1", "out.mkv"), [](VideoEncoding &e) { e.preset = "8"; e.crf = 30; }),
			{{"-c:v", "libsvtav1"}, {"-preset", "8"}, {"-crf", "30"}}},
		{"prores HQ", make("prores", "out.mov"), {{"-c:v", "prores_ks", "-profile:v", "3"}, {"-pix_fmt", "yuv422p10le"}}},
		{"prores 4444 alpha", with(make("prores", "out.mov"), [](VideoEncoding &e) { e.keepAlpha = true; }),
			{{"-profile:v", "4", "-alpha_bits", "16"}, {"-pix_fmt", "yuva444p10le"}}},
		{"ffv1 keeps RGB, no pad", make("ffv1", "out.mkv"),
			{{"-c:v", "ffv1"}, {"-vf", "format=bgr0,setparams=range=pc:color_primaries=bt709:color_trc=bt709:colorspace=gbr"},
				{"-colorspace", "rgb", "-color_range", "pc"}}},
		{"png in mov with alpha", with(make("png", "out.MOV"), [](VideoEncoding &e) { e.keepAlpha = true; }),
			{{"-c:v", "png"}, {"-pix_fmt", "rgba"}}},
		{"a pixel format of one's own", with(make("h264", "out.mp4"), [](VideoEncoding &e) { e.pixelFormat = "yuv444p"; }),
			{{"-pix_fmt", "yuv444p"}, {"-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv444p,"
				"setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709"}}},
		{"audio kept from input 1", with(make("h264", "out.mp4"), [](VideoEncoding &e) { e.audioInput = 1; }),
			{{"-map", "0:v:0", "-map", "1:a:0?", "-c:a", "aac"}}},
		{"the user's arguments last, as given",
			with(make("h264", "out.mp4"), [](VideoEncoding &e) { e.ffmpegArguments = {"-tune", "film; rm -rf /", "-g", "1"}; }),
			{{"-tune", "film; rm -rf /", "-g", "1"}}},
	};
	for (const Case &c : cases) {
		EncoderPlan plan = planEncoding(c.encoding);
		for (const auto &run : c.expected)
			EXPECT_TRUE(hasRun(plan.arguments, run)) << c.what << ": " << shown(run) << "not in " << shown(plan.arguments);
		// hasRun would accept the user's arguments anywhere, so their place is checked here: with
		// four of them, the last four of the plan must be exactly those. Being last matters
		// because ffmpeg lets a later option override an earlier one of the same name. Rows
		// without such arguments have no tail to compare.
		if (!c.encoding.ffmpegArguments.empty()) {
			std::vector<std::string> tail(plan.arguments.end() - long(c.encoding.ffmpegArguments.size()), plan.arguments.end());
			EXPECT_EQ(tail, c.encoding.ffmpegArguments) << c.what;
		}
	}
}

// Each row must make planEncoding throw an OptionError that blames the right option, since that
// name tells the user which choice to change.
TEST(EncoderArguments, RefusesByOptionName)
{
	struct Case {
		VideoEncoding encoding;
		// Compared in full, while the reason below need only occur somewhere in the message, so
		// the wording around it may change freely.
		const char *option;
		const char *reason;
	};
	auto with = [](VideoEncoding e, auto change) {
		change(e);
		return e;
	};
	// Numeric limits are tried one step outside: crf 52 where 51 is the top, -1 below 0, preset 14
	// where 13 is the top. A bitrate of "0" is refused from the user although the plan itself
	// writes "-b:v 0" for vp9 with a crf. Alpha and pixel format must agree both ways: yuv420p is
	// refused when alpha is kept, and bgra when it is not. vp9 with alpha in .mp4 is blamed on
	// --codec, because there the container is what does not fit.
	const Case cases[] = {
		{make("mpeg2", "out.mp4"), "--codec", "is not one of h264, h265, vp9, av1, prores, ffv1, png"},
		{with(make("h264", "out.mp4"), [](VideoEncoding &e) { e.keepAlpha = true; }), "--alpha",
			"h264 drops alpha; keep it with vp9 (in .webm), prores (in .mov), ffv1 (in .mkv), png (in .mov)"},
		{with(make("av1", "out.mp4"), [](VideoEncoding &e) { e.keepAlpha = true; }), "--alpha", "av1 drops alpha"},
		{with(make("vp9", "out.mp4"), [](VideoEncoding &e) { e.keepAlpha = true; }), "--codec", "vp9 goes in .webm or .mkv"},
		{make("prores", "out.mp4"), "--codec", "prores goes in .mov, not in '.mp4'"},
		{make("h264", "out"), "--codec", "not in 'out'"},
		{with(make("h264", "out.mp4"), [](VideoEncoding &e) { e.crf = 18; e.bitrate = "5M"; }), "--crf", "conflicts with --bitrate"},
		{with(make("h264", "out.mp4"), [](VideoEncoding &e) { e.crf = 52; }), "--crf", "is 0 to 51 for h264, not 52"},
		{with(make("vp9", "out.webm"), [](VideoEncoding &e) { e.crf = -1; }), "--crf", "is 0 to 63"},
		{with(make("ffv1", "out.mkv"), [](VideoEncoding &e) { e.crf = 10; }), "--crf", "no constant-quality"},
		{with(make("prores", "out.mov"), [](VideoEncoding &e) { e.bitrate = "100M"; }), "--bitrate", "sets no bitrate"},
		{with(make("h264", "out.mp4"), [](VideoEncoding &e) { e.bitrate = "fast"; }), "--bitrate", "is not a bitrate"},
		{with(make("h264", "out.mp4"), [](VideoEncoding &e) { e.bitrate = "0"; }), "--bitrate", "is not a bitrate"},
		{with(make("h264", "out.mp4"), [](VideoEncoding &e) { e.preset = "quick"; }), "--preset", "'quick' is not one of ultrafast"},
		{with(make("av1", "out.mkv"), [](VideoEncoding &e) { e.preset = "14"; }), "--preset", "from 0 (slowest) to 13"},
		{with(make("vp9", "out.webm"), [](VideoEncoding &e) { e.preset = "slow"; }), "--preset", "from 0 (slowest) to 8"},
		{with(make("png", "out.mov"), [](VideoEncoding &e) { e.preset = "1"; }), "--preset", "png has no presets"},
		{with(make("h264", "out.mp4"), [](VideoEncoding &e) { e.pixelFormat = "rgb999"; }), "--pix-fmt", "is not a pixel format"},
		{with(make("h264", "out.mp4"), [](VideoEncoding &e) { e.pixelFormat = "vaapi"; }), "--pix-fmt", "is not a pixel format"},
		{with(make("vp9", "out.webm"), [](VideoEncoding &e) { e.keepAlpha = true; e.pixelFormat = "yuv420p"; }),
			"--pix-fmt", "yuv420p has no alpha channel"},
		{with(make("ffv1", "out.mkv"), [](VideoEncoding &e) { e.pixelFormat = "bgra"; }), "--pix-fmt", "carries alpha"},
		{with(make("ffv1", "out.mkv"), [](VideoEncoding &e) { e.range = ColorRange::limited; }), "--color-range",
			"bgr0 is RGB"},
		{with(make("h264", "out.mp4"), [](VideoEncoding &e) { e.ffmpegArguments = {"-g", ""}; }), "--ffmpeg-arg", "is empty"},
	};
	for (const Case &c : cases) {
		try {
			EncoderPlan plan = planEncoding(c.encoding);
			// Reached only when nothing was thrown. The failure is not fatal, so the remaining
			// rows are still tried.
			ADD_FAILURE() << c.option << " " << c.reason << ": planned " << shown(plan.arguments);
		} catch (const OptionError &error) {
			EXPECT_EQ(error.option(), c.option) << error.what();
			EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
		}
	}
}

TEST(EncoderArguments, NamesAMissingEncoderWithWhatIsInstalled)
{
	// A made-up set keeps the result independent of the machine. The expected message translates
	// it back into codec names: libx264 is h264 and libaom-av1 is av1, while aac is left out
	// because it encodes no video. The names come in the order of the codec list, not in the
	// sorted order of the set.
	const std::set<std::string> installed = {"libx264", "libaom-av1", "png", "aac"};
	try {
		planEncoding(make("h265", "out.mp4"), &installed);
		ADD_FAILURE() << "planned without libx265";
	} catch (const OptionError &error) {
		EXPECT_EQ(error.option(), "--codec");
		EXPECT_STREQ(error.what(),
			"--codec: h265 needs the encoder libx265, which the installed ffmpeg does not have; it has h264, av1, png");
	}
	// The first of the codec's encoders that is there.
	EXPECT_EQ(planEncoding(make("av1", "out.mkv"), &installed).encoder, "libaom-av1");
	// An empty set means that no encoder is there, which differs from giving no set at all, as the
	// tables above do.
	const std::set<std::string> none;
	EXPECT_THROW(planEncoding(make("png", "out.mov"), &none), OptionError);
}

// Runs the ffmpeg found on this machine for the real list, then feeds the parser short texts for
// the cases a real list does not show.
TEST(EncoderArguments, ListsTheInstalledEncoders)
{
	std::vector<InstalledEncoder> encoders = listEncoders();
	std::set<std::string> names = encoderNames(encoders);
	EXPECT_TRUE(names.count("png"));  // ffmpeg's own, always built in
	EXPECT_TRUE(names.count("ffv1"));
	auto png = std::find_if(encoders.begin(), encoders.end(), [](const InstalledEncoder &e) { return e.name == "png"; });
	// Fatal, because the iterator is dereferenced just below.
	ASSERT_NE(png, encoders.end());
	EXPECT_EQ(png->kind, 'V');
	EXPECT_NE(png->description.find("PNG"), std::string::npos);
	// The legend above the line is not taken for encoders.
	EXPECT_FALSE(names.count("="));
	try {
		listEncoders("/nonexistent/ffmpeg");
		ADD_FAILURE() << "listed";
	} catch (const RunnerError &error) {
		EXPECT_EQ(error.kind(), RunnerError::Kind::launch);
		EXPECT_NE(std::string(error.what()).find("not found"), std::string::npos) << error.what();
	}
	// Text without a list is an error and not an empty list, which would look like an ffmpeg with
	// no encoders.
	EXPECT_THROW(parseEncoderList("no list here\n"), RunnerError);
	// Of the lines after the heading, the legend, the rule and "garbage" give nothing, and only
	// "V....D x  y z" counts, hence 1.
	EXPECT_EQ(parseEncoderList("Encoders:\n V..... = Video\n ------\n V....D x  y z\n garbage\n").size(), 1u);
}

// A pixel format the encoder does not take is refused, naming those it does, rather than left
// to ffmpeg, which picks another with only a warning.
TEST(EncoderArguments, RefusesAPixelFormatTheEncoderDoesNotTake)
{
	std::vector<std::string> prores = encoderPixelFormats("prores_ks");
	// Shows that the list was really read, so the refusal below comes from a list with entries.
	EXPECT_NE(std::find(prores.begin(), prores.end(), "yuva444p10le"), prores.end());
	VideoEncoding encoding = make("prores", "out.mov");
	encoding.pixelFormat = "yuv420p";
	try {
		// The encoder's list is held against a finished plan, so this check is a step of its own
		// that callers make after planEncoding.
		checkPixelFormat(planEncoding(encoding), prores);
		ADD_FAILURE() << "prores_ks took yuv420p";
	} catch (const OptionError &error) {
		EXPECT_EQ(error.option(), "--pix-fmt");
		EXPECT_NE(std::string(error.what()).find("yuv420p is not one that prores_ks takes: it takes yuv422p10le"),
			std::string::npos) << error.what();
	}
	EXPECT_NO_THROW(checkPixelFormat(planEncoding(make("prores", "out.mov")), prores));
	// An encoder that ffmpeg does not know gives an empty list and no exception; so does a name
	// with a space in it.
	EXPECT_TRUE(encoderPixelFormats("no-such-encoder").empty());
	EXPECT_TRUE(encoderPixelFormats("x -y").empty());
	// Only the words on the label's own line are formats: a and b are taken, and the next line,
	// "more: c", adds nothing.
	EXPECT_EQ(parseEncoderPixelFormats("Encoder x:\n    Supported pixel formats: a b\nmore: c\n"),
		(std::vector<std::string>{"a", "b"}));
}

// One real encode per codec the installed ffmpeg has, from RGBA frames with a sound track,
// read back with ffprobe: codec, pixel format, alpha, colour tags, length and the audio.
TEST(EncoderArguments, EachInstalledCodecMakesWhatItSays)
{
	std::set<std::string> installed = encoderNames(listEncoders());
	// Holds every output of the loop and deletes them when the test ends, also when an ASSERT
	// leaves it early.
	test::TempFolder folder;
	struct Case {
		const char *codec;
		const char *output;
		bool alpha;
		ColorRange range;
		const char *codecName;  // as ffprobe names it
		const char *pixelFormat;  // ffprobe's, or its start
		const char *space, *rangeName;
	};
	// With the range unset, the YUV rows expect limited range (tv) and the RGB rows, ffv1 and png,
	// full range (pc) with the gbr matrix. vp9 is made with alpha and still expects yuv420p,
	// because its alpha is not part of the main picture's format.
	const Case cases[] = {
		{"h264", "h264.mp4", false, ColorRange::unset, "h264", "yuv420p", "bt709", "tv"},
		// The H.264 decoder names its full-range output by the old full-range name.
		{"h264", "h264full.mkv", false, ColorRange::full, "h264", "yuvj420p", "bt709", "pc"},
		{"h265", "h265.mp4", false, ColorRange::unset, "hevc", "yuv420p", "bt709", "tv"},
		{"vp9", "vp9.webm", true, ColorRange::unset, "vp9", "yuv420p", "bt709", "tv"},
		{"av1", "av1.mkv", false, ColorRange::unset, "av1", "yuv420p", "bt709", "tv"},
		{"prores", "prores.mov", false, ColorRange::unset, "prores", "yuv422p10le", "bt709", "tv"},
		{"prores", "prores4444.mov", true, ColorRange::unset, "prores", "yuva444p", "bt709", "tv"},
		{"ffv1", "ffv1.mkv", true, ColorRange::unset, "ffv1", "bgra", "gbr", "pc"},
		{"png", "png.mov", true, ColorRange::unset, "png", "rgba", "gbr", "pc"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.output);
		VideoEncoding encoding = make(c.codec, folder.path(c.output));
		encoding.keepAlpha = c.alpha;
		encoding.range = c.range;
		// Inputs count from 0: the test picture is input 0 and the sine tone input 1.
		encoding.audioInput = 1;
		// Declared outside the try because the encode below uses it.
		EncoderPlan plan;
		try {
			plan = planEncoding(encoding, &installed);
		} catch (const OptionError &missing) {
			// A codec whose encoder is not installed is reported and passed over, so how many rows
			// are really encoded depends on the machine.
			std::printf("skipped %s: %s\n", c.output, missing.what());
			continue;
		}
		// Every default pixel format is one its encoder takes.
		EXPECT_NO_THROW(checkPixelFormat(plan, encoderPixelFormats(plan.encoder)));
		// 64×64 (the AV1 encoder's smallest), 2 s at 10 frames a second, half transparent.
		std::vector<std::string> arguments = {"-f", "lavfi", "-i",
			"testsrc2=size=64x64:rate=10:duration=2,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(X,32),255,64)'",
			"-f", "lavfi", "-i", "sine=frequency=440:duration=2"};
		// ffmpeg applies options to the next file named, so the plan has to follow both inputs and
		// come before the output.
		arguments.insert(arguments.end(), plan.arguments.begin(), plan.arguments.end());
		// The plan does not carry the output name, so it is added here, last. The "file:" prefix
		// makes ffmpeg take the rest as a plain path, whatever characters it holds.
		arguments.insert(arguments.end(), {"-shortest", "file:" + encoding.output});
		// The ASSERT inside this helper returns only from the helper. After a failed encode the
		// loop goes on to the probe, and the stream count below then stops the test.
		test::ffmpeg(arguments);
		auto streams = test::probeStreams(encoding.output);
		ASSERT_EQ(streams.size(), 2u) << "a video and an audio stream";
		// The order of the streams is not assumed. Looking up a key that ffprobe did not print
		// yields an empty string, so a missing tag fails its comparison below.
		auto &video = streams[0]["codec_type"] == "video" ? streams[0] : streams[1];
		auto &audio = streams[0]["codec_type"] == "video" ? streams[1] : streams[0];
		EXPECT_EQ(video["codec_name"], c.codecName);
		// rfind with position 0 can match only at the start, so this is a prefix test: "yuva444p"
		// accepts yuva444p10le as well as yuva444p12le.
		EXPECT_EQ(video["pix_fmt"].rfind(c.pixelFormat, 0), 0u) << video["pix_fmt"];
		EXPECT_EQ(video["color_space"], c.space);
		EXPECT_EQ(video["color_primaries"], "bt709");
		EXPECT_EQ(video["color_transfer"], "bt709");
		EXPECT_EQ(video["color_range"], c.rangeName);
		EXPECT_EQ(audio["codec_type"], "audio");
		// VP9's alpha is a second stream inside the first, which the container marks.
		if (std::string(c.codec) == "vp9") {
			EXPECT_EQ(video["TAG:alpha_mode"], "1");
		}
		EXPECT_EQ(video["width"], "64");
		// 20 frames: the length as made.
		test::Ran counted = test::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
			"stream=nb_read_frames", "-of", "default=nw=1:nk=1", encoding.output});
		// 2 s at 10 frames a second make 20. The frames are decoded and counted, not taken from
		// the container's header, so a frame lost, repeated or cut off by -shortest would show.
		EXPECT_EQ(counted.out, "20\n");
	}
}

}  // namespace
}  // namespace zel::media
