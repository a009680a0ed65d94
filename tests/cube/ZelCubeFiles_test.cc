// tests/cube/ZelCubeFiles_test.cc: cube-map face names and the volume file's header.
#include "runner/cube/ZelCubeFaces.h"
#include "runner/cube/ZelCubeFolderForm.h"
#include "runner/cube/ZelVolumeFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cstring>
#include <vector>

using testing::HasSubstr;
using namespace zel::cube;

namespace {

// A suffix goes before the last dot of the file name itself, so a dot in a folder ("dir.v2/sky")
// or one that opens the name (".hidden") starts no extension, and the suffix then goes at the end.
// Face 0 keeps the given name unchanged.
TEST(CubeFaces, TheOtherFiveFacesInsertTheirSuffixBeforeTheExtension)
{
	struct Case { const char *face0, *face1, *face5; };
	const Case cases[] = {
		{"Basilica.jpeg", "Basilica_1.jpeg", "Basilica_5.jpeg"},
		{"media/a/b.c/sky.png", "media/a/b.c/sky_1.png", "media/a/b.c/sky_5.png"},
		{"dir.v2/sky", "dir.v2/sky_1", "dir.v2/sky_5"},
		{"sky.tar.jpg", "sky.tar_1.jpg", "sky.tar_5.jpg"},
		{".hidden", ".hidden_1", ".hidden_5"},
	};
	for (const Case &c : cases) {
		std::array<std::string, 6> names = faceFileNames(c.face0);
		EXPECT_EQ(names[0], c.face0);
		EXPECT_EQ(names[1], c.face1) << c.face0;
		EXPECT_EQ(names[5], c.face5) << c.face0;
	}
}

// The result is an index into the six file names. With the flip on, face 2 reads file 3 and face 3
// reads file 2, while the other four keep their own.
TEST(CubeFaces, TheFlipSwapsFilesTwoAndThreeOnly)
{
	for (unsigned f = 0; f < 6; ++f)
		EXPECT_EQ(fileForFace(Face(f), false), f);
	const unsigned flipped[6] = {0, 1, 3, 2, 4, 5};
	for (unsigned f = 0; f < 6; ++f)
		EXPECT_EQ(fileForFace(Face(f), true), flipped[f]);
}

// The sizes come as two arrays in file order, widths then heights, and an empty string means the
// six fit together. Width 8 with height 6 for file 4 is reported as "8×6", which pins that order.
TEST(CubeFaces, FacesOfDifferentSizesOrNotSquareAreNamed)
{
	std::array<std::string, 6> files = faceFileNames("s.png");
	EXPECT_EQ(checkFaceSizes(files, {8, 8, 8, 8, 8, 8}, {8, 8, 8, 8, 8, 8}), "");
	EXPECT_THAT(checkFaceSizes(files, {8, 8, 8, 4, 8, 8}, {8, 8, 8, 4, 8, 8}),
		HasSubstr("s_3.png is 4×4 pixels but s.png is 8×8"));
	EXPECT_THAT(checkFaceSizes(files, {8, 8, 8, 8, 8, 8}, {8, 8, 8, 8, 6, 8}), HasSubstr("s_4.png is 8×6"));
	// Six equal sides of 0 are both uniform and square, so this needs a refusal of its own.
	EXPECT_THAT(checkFaceSizes(files, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}), HasSubstr("must be square"));
}

// Builds a 20-byte header followed by `dataBytes` bytes of 7. The length is not derived from the
// sides, so a case can make the two disagree. The signature is copied as four bytes, so "BIN"
// brings its terminating zero along.
std::vector<uint8_t> volumeFile(const char signature[4], uint32_t x, uint32_t y, uint32_t z, uint8_t channels,
	uint8_t layout, uint16_t format, size_t dataBytes)
{
	std::vector<uint8_t> bytes(20 + dataBytes, 7);
	std::memcpy(bytes.data(), signature, 4);
	// Writes the lowest byte first whatever the host's byte order: 4096 (0x1000) becomes 00 10 00
	// 00.
	auto put32 = [&](size_t at, uint32_t v) {
		for (int i = 0; i < 4; ++i)
			bytes[at + i] = uint8_t(v >> (8 * i));
	};
	put32(4, x);
	put32(8, y);
	put32(12, z);
	bytes[16] = channels;
	bytes[17] = layout;
	bytes[18] = uint8_t(format);
	bytes[19] = uint8_t(format >> 8);
	return bytes;
}

TEST(VolumeFile, TheSitesTwoVolumesAndTheFormatsItDefinesAreRead)
{
	// `texel` is the bytes per texel, channels times 1 for format 0 or times 4 for format 10;
	// `extra` is what follows the last texel.
	struct Case { uint32_t x, y, z; uint8_t channels, layout; uint16_t format; size_t extra; size_t texel; };
	const Case cases[] = {
		{32, 32, 32, 1, 0, 0, 0, 1},   // GreyNoise3D.bin: 32,788 bytes
		{32, 32, 32, 4, 0, 0, 0, 4},   // RGBANoise3D.bin: 131,092 bytes
		{4, 2, 3, 1, 0, 10, 0, 4},     // floats, deeper than high
		{2, 2, 2, 3, 0, 10, 0, 12},
		{2, 2, 2, 4, 9, 10, 5, 16},    // a layout the site ignores, and bytes past the texels
	};
	for (const Case &c : cases) {
		// The cast comes first so that the whole product is computed in size_t. The last case
		// gives 2 * 2 * 2 * 16 = 128 bytes, and its 5 extra bytes must not show up in dataBytes().
		size_t data = size_t(c.x) * c.y * c.z * c.texel;
		std::vector<uint8_t> file = volumeFile("BIN", c.x, c.y, c.z, c.channels, c.layout, c.format, data + c.extra);
		VolumeHeader h;
		EXPECT_EQ(readVolumeHeader(file.data(), file.size(), h), "") << c.x << " " << unsigned(c.channels);
		EXPECT_EQ(h.sizeX, c.x);
		EXPECT_EQ(h.sizeY, c.y);
		EXPECT_EQ(h.sizeZ, c.z);
		EXPECT_EQ(h.channels, c.channels);
		EXPECT_EQ(h.layout, c.layout);
		EXPECT_EQ(int(h.format), int(c.format));
		EXPECT_EQ(h.dataBytes(), data);
		// The texture is as deep as the volume is high: the 4, 2, 3 case expects 2, not 3.
		EXPECT_EQ(h.textureDepth(), c.y);
	}
	VolumeHeader h;
	std::vector<uint8_t> grey = volumeFile("BIN", 32, 32, 32, 1, 0, 0, 32 * 32 * 32);
	EXPECT_EQ(grey.size(), 32788u);
	ASSERT_EQ(readVolumeHeader(grey.data(), grey.size(), h), "");
	// Side 32 halves five times before it reaches 1.
	EXPECT_EQ(h.maxMipLevel(), 5u);
}

TEST(VolumeFile, AnyOtherHeaderIsRefusedWithWhatIsWrong)
{
	struct Case { std::vector<uint8_t> file; const char *message; };
	// Format 0x0a00 is stored as bytes 00 0a, so reading them in the wrong order would give the
	// accepted 10. The 2048-sided float volume needs 2^37 bytes, which would wrap to 0 in 32 bits
	// and seem to fit. The 2, 4, 2 volume has its full 16 bytes, leaving its depth as the only
	// fault.
	const Case cases[] = {
		{{}, "fewer than a volume's 20-byte header"},
		{std::vector<uint8_t>(19, 0), "has 19 bytes"},
		{volumeFile("PNG", 2, 2, 2, 1, 0, 0, 8), "signature"},
		{volumeFile("BIN", 2, 2, 2, 1, 0, 1, 8), "format is 1"},
		{volumeFile("BIN", 2, 2, 2, 1, 0, 0x0a00, 8), "format is 2560"},
		{volumeFile("BIN", 2, 2, 2, 2, 0, 0, 16), "2 channels of 8 bits"},
		{volumeFile("BIN", 2, 2, 2, 3, 0, 0, 24), "3 channels of 8 bits"},
		{volumeFile("BIN", 2, 2, 2, 2, 0, 10, 64), "2 channels of 32-bit floats"},
		{volumeFile("BIN", 2, 2, 2, 0, 0, 0, 0), "0 channels"},
		{volumeFile("BIN", 0, 2, 2, 1, 0, 0, 0), "no side may be 0"},
		{volumeFile("BIN", 4096, 1, 1, 1, 0, 0, 4096), "at most 2048"},
		{volumeFile("BIN", 2048, 2048, 2048, 4, 0, 10, 0), "at most 1073741824"},
		{volumeFile("BIN", 2, 2, 2, 4, 0, 0, 31), "takes 32 bytes, but the file holds only 31"},
		{volumeFile("BIN", 2, 4, 2, 1, 0, 0, 16), "less deep (z) than high (y)"},
	};
	for (const Case &c : cases) {
		VolumeHeader h;
		// A stale value shows that a refusal resets the header rather than leaving the caller's
		// old sizes in it.
		h.sizeX = 99;
		EXPECT_THAT(readVolumeHeader(c.file.data(), c.file.size(), h), HasSubstr(c.message));
		EXPECT_EQ(h.sizeX, 0u) << c.message;
	}
	VolumeHeader h;
	// A null pointer is refused even though the length given with it would cover a header.
	EXPECT_THAT(readVolumeHeader(nullptr, 40, h), HasSubstr("fewer than"));
}

// The first argument is the byte count. 100 bytes would be plenty for three channels (24), so
// there the channel count alone is refused; 7 bytes are one short of 2 * 2 * 2 * 1.
TEST(VolumeFile, ARawVolumeIsCheckedAgainstTheSizeGivenBesideIt)
{
	VolumeHeader h;
	EXPECT_EQ(checkRawVolume(2 * 2 * 2 * 4, 2, 2, 2, 4, h), "");
	EXPECT_EQ(h.format, VolumeFormat::Unorm8);
	EXPECT_EQ(h.channels, 4);
	EXPECT_THAT(checkRawVolume(100, 2, 2, 2, 3, h), HasSubstr("1 or 4 channels, not 3"));
	EXPECT_THAT(checkRawVolume(7, 2, 2, 2, 1, h), HasSubstr("holds only 7"));
}

}

namespace {

// Owns the parsed value and releases it at the end of the scope, so `value` is only borrowed by
// the readers under test.
struct Json
{
	explicit Json(const char *text) : value(json_tokener_parse(text)) {}
	~Json() { json_object_put(value); }
	json_object *value;
};

TEST(CubeFolderForm, ACubeIsSixNamesOrOneWithTheSitesSuffixes)
{
	std::array<std::string, 6> faces;
	Json six(R"(["px.png", "nx.png", "py.png", "ny.png", "pz.png", "nz.png"])");
	EXPECT_EQ(readCubeValue(six.value, faces), "");
	EXPECT_EQ(faces[0], "px.png");
	EXPECT_EQ(faces[5], "nz.png");
	Json base(R"("sky/Basilica.jpeg")");
	EXPECT_EQ(readCubeValue(base.value, faces), "");
	EXPECT_EQ(faces[3], "sky/Basilica_3.jpeg");

	struct Case { const char *json, *message; };
	// Face numbers in the messages count from 0, so the sixth entry is face 5. The number 6 there
	// is refused, not turned into the text "6".
	const Case bad[] = {
		{R"(["a", "b", "c", "d", "e"])", "names 5 files; a cube map has six faces"},
		{R"(["a", "b", "c", "d", "e", 6])", "face 5 is not a file name"},
		{R"(["a", "b", "", "d", "e", "f"])", "face 2 is not a file name"},
		{R"("")", "must be six file names"},
		{R"({"file": "a"})", "must be six file names"},
		{"7", "must be six file names"},
	};
	for (const Case &c : bad) {
		Json value(c.json);
		// A failed read must clear the names, or the caller could go on with those of an earlier
		// cube.
		faces[0] = "stale";
		EXPECT_THAT(readCubeValue(value.value, faces), HasSubstr(c.message)) << c.json;
		EXPECT_EQ(faces[0], "") << c.json;
	}
	EXPECT_THAT(readCubeValue(nullptr, faces), HasSubstr("must be six file names"));
}

TEST(CubeFolderForm, AVolumeIsASiteFileOrRawTexelsWithTheirSize)
{
	// One object serves every read below, so each result must overwrite what the read before it
	// left.
	VolumeValue volume;
	Json file(R"("GreyNoise3D.bin")");
	EXPECT_EQ(readVolumeValue(file.value, volume), "");
	EXPECT_EQ(volume.file, "GreyNoise3D.bin");
	EXPECT_FALSE(volume.raw);
	Json raw(R"({"file": "fog.raw", "size": [8, 4, 6], "channels": 4})");
	EXPECT_EQ(readVolumeValue(raw.value, volume), "");
	EXPECT_TRUE(volume.raw);
	EXPECT_EQ(volume.sizeX, 8u);
	EXPECT_EQ(volume.sizeY, 4u);
	EXPECT_EQ(volume.sizeZ, 6u);
	EXPECT_EQ(volume.channels, 4u);

	struct Case { const char *json, *message; };
	// 1.5 must be refused rather than cut to 1, which would be in range. Leaving out "channels" is
	// answered like a wrong count, with no default.
	const Case bad[] = {
		{R"({"size": [1, 1, 1], "channels": 1})", "no \"file\""},
		{R"({"file": "f", "size": [1, 1], "channels": 1})", "must be [x, y, z]"},
		{R"({"file": "f", "size": [1, 0, 1], "channels": 1})", "from 1 to 2048"},
		{R"({"file": "f", "size": [1, 1.5, 1], "channels": 1})", "from 1 to 2048"},
		{R"({"file": "f", "size": [1, 1, 99999999999], "channels": 1})", "from 1 to 2048"},
		{R"({"file": "f", "size": [1, 1, 1], "channels": 3})", "1 or 4"},
		{R"({"file": "f", "size": [1, 1, 1]})", "1 or 4"},
		{"[1]", "must be a volume file's name"},
	};
	for (const Case &c : bad) {
		Json value(c.json);
		EXPECT_THAT(readVolumeValue(value.value, volume), HasSubstr(c.message)) << c.json;
		// The first bad case follows the successful raw read, so "fog.raw" has to be gone here.
		EXPECT_EQ(volume.file, "") << c.json;
	}
}

}
