// Reading exported images from shared memory, their conversion, and PNG files.
#include "TestPng.h"
#include "runner/ZelRunnerImage.h"
#include "runner/ZelRunnerPicture.h"
#include "runner/ZelRunnerError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zel::RunnerError;

// A surface made the way a producer makes one: header, then BGRA premultiplied rows, bottom
// row first.
class Surface {
public:
	// `reusedId`: the identifier of a surface gone already, which this one takes over.
	Surface(uint32_t width, uint32_t height, const std::vector<uint8_t> &bgraBottomFirst, uint32_t magicWidth = 0,
		uint32_t reusedId = 0)
	{
		id = reusedId ? reusedId : uint32_t(getpid()) * 100u + ++counter;
		name = "/zel-surface-" + std::to_string(id);
		size = 64 + bgraBottomFirst.size();
		int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
		EXPECT_GE(fd, 0);
		EXPECT_EQ(ftruncate(fd, off_t(size)), 0);
		bytes = static_cast<uint8_t *>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
		close(fd);
		std::memcpy(bytes, "ZELSURF1", 8);
		uint32_t header[6] = {magicWidth ? magicWidth : width, height, width * 4, 0x80E1, uint32_t(getpid()), 0};
		std::memcpy(bytes + 8, header, sizeof header);
		std::memcpy(bytes + 64, bgraBottomFirst.data(), bgraBottomFirst.size());
	}
	~Surface()
	{
		munmap(bytes, size);
		shm_unlink(name.c_str());
	}
	std::string json(uint32_t width, uint32_t height) const
	{
		return "{\"ioSurface\":" + std::to_string(id) + ",\"pixelsWide\":" + std::to_string(width) + ",\"pixelsHigh\":"
			+ std::to_string(height) + ",\"scaleFactor\":1.0}";
	}
	uint32_t signalCount() const
	{
		uint32_t count;
		std::memcpy(&count, bytes + 28, 4);
		return count;
	}
	uint32_t identifier() const { return id; }
	int giveTo(uid_t user) const { return chown(("/dev/shm" + name).c_str(), user, user); }
	uint8_t *bytes = nullptr;

private:
	static inline uint32_t counter = 0;
	uint32_t id = 0;
	std::string name;
	size_t size = 0;
};

// Bottom row: opaque blue, then half-transparent red (premultiplied 64 of alpha 128).
// Top row: fully transparent (garbage colour that must not survive), then opaque white.
const std::vector<uint8_t> twoByTwo = {
	255, 0, 0, 255, /**/ 0, 0, 64, 128,
	9, 9, 9, 0, /**/ 255, 255, 255, 255,
};

TEST(ZelRunnerImage, FlipsRowsAndUnpremultipliesAlpha)
{
	zel::RunnerImage image = zel::imageFromSurfacePixels(twoByTwo.data(), 2, 2, 8);
	std::vector<uint8_t> expected = {
		0, 0, 0, 0, /**/ 255, 255, 255, 255,
		0, 0, 255, 255, /**/ 128, 0, 0, 128,
	};
	EXPECT_EQ(image.rgba, expected);
}

// Opaque rows take a quicker way than rows with other alphas: rows wider than any vector,
// one opaque throughout, one with a single translucent pixel at its end, one with a
// transparent pixel first, from a surface whose rows are padded, all as pixel by pixel.
TEST(ZelRunnerImage, OpaqueAndTranslucentRowsConvertAlikeAtAnyWidth)
{
	const uint32_t width = 37, height = 3, bytesPerRow = width * 4 + 12;
	std::vector<uint8_t> bgra(size_t(bytesPerRow) * height, 0xee);
	for (uint32_t y = 0; y < height; ++y)
		for (uint32_t x = 0; x < width; ++x) {
			uint8_t *pixel = &bgra[size_t(y) * bytesPerRow + x * 4];
			pixel[0] = uint8_t(x * 7), pixel[1] = uint8_t(y * 50 + x), pixel[2] = uint8_t(255 - x), pixel[3] = 255;
		}
	uint8_t *lastOfRow1 = &bgra[size_t(1) * bytesPerRow + (width - 1) * 4];
	lastOfRow1[0] = 10, lastOfRow1[1] = 20, lastOfRow1[2] = 64, lastOfRow1[3] = 128;
	bgra[size_t(2) * bytesPerRow + 3] = 0;

	zel::RunnerImage image = zel::imageFromSurfacePixels(bgra.data(), width, height, bytesPerRow);
	ASSERT_EQ(image.rgba.size(), size_t(width) * height * 4);
	for (uint32_t row = 0; row < height; ++row)
		for (uint32_t x = 0; x < width; ++x) {
			const uint8_t *from = &bgra[size_t(height - 1 - row) * bytesPerRow + x * 4];
			const uint8_t *to = &image.rgba[(size_t(row) * width + x) * 4];
			unsigned alpha = from[3];
			auto straight = [alpha](unsigned value) { return std::min(255u, (value * 255 + alpha / 2) / alpha); };
			std::array<unsigned, 4> expected = alpha == 0 ? std::array<unsigned, 4>{0, 0, 0, 0}
				: std::array<unsigned, 4>{straight(from[2]), straight(from[1]), straight(from[0]), alpha};
			for (int channel = 0; channel < 4; ++channel)
				ASSERT_EQ(to[channel], expected[channel]) << "row " << row << ", pixel " << x << ", channel " << channel;
		}
}

TEST(ZelRunnerImage, ReadsASurfaceAndSignalsItAfterCopying)
{
	Surface surface(2, 2, twoByTwo);
	zel::RunnerImage image = zel::readInterprocessImage(surface.json(2, 2));
	EXPECT_EQ(image.width, 2u);
	EXPECT_EQ(image.height, 2u);
	EXPECT_EQ(image.rgba[4 * 3 + 3], 128);
	EXPECT_EQ(surface.signalCount(), 1u);
	zel::readInterprocessImage(surface.json(2, 2));
	EXPECT_EQ(surface.signalCount(), 2u);
}

TEST(ZelRunnerImage, ACopiedSurfaceKeepsItsPixelsAsTheyAreAndConvertsLikeARead)
{
	Surface surface(2, 2, twoByTwo);
	zel::SurfacePixels pixels = zel::readInterprocessSurface(surface.json(2, 2));
	EXPECT_EQ(surface.signalCount(), 1u);
	EXPECT_EQ(pixels.width, 2u);
	EXPECT_EQ(pixels.height, 2u);
	EXPECT_EQ(pixels.bgra, twoByTwo);
	EXPECT_EQ(zel::imageFromSurfacePixels(pixels).rgba, zel::readInterprocessImage(surface.json(2, 2)).rgba);
}

// A mapping kept from one read serves the next read of the same object, and shows what the
// producer wrote since; a new object under the old name is mapped anew, not read through the
// old mapping (which still holds the old pixels).
TEST(ZelRunnerImage, KeptMappingsShowNewPixelsAndNeverAReplacedObject)
{
	zel::SurfaceMappings mappings;
	zel::SurfacePixels pixels;
	auto first = std::make_unique<Surface>(2, 2, twoByTwo);
	uint32_t id = first->identifier();
	std::string json = first->json(2, 2);
	zel::readInterprocessSurface(json, pixels, mappings);
	EXPECT_EQ(pixels.bgra, twoByTwo);
	first->bytes[64] = 7;
	zel::readInterprocessSurface(json, pixels, mappings);
	EXPECT_EQ(pixels.bgra[0], 7);
	EXPECT_EQ(first->signalCount(), 2u);

	first.reset();
	std::vector<uint8_t> other(twoByTwo.size(), 200);
	Surface second(2, 2, other, 0, id);
	zel::readInterprocessSurface(json, pixels, mappings);
	EXPECT_EQ(pixels.bgra, other);
	EXPECT_EQ(second.signalCount(), 1u);
	mappings.clear();
	second.bytes[64] = 9;
	zel::readInterprocessSurface(json, pixels, mappings);
	EXPECT_EQ(pixels.bgra[0], 9);
}

TEST(ZelRunnerImage, RefusesFormsAndSurfacesThatDoNotMatch)
{
	Surface surface(2, 2, twoByTwo);
	Surface lying(2, 2, twoByTwo, 3);
	for (const std::string &json : {std::string("null"), std::string("{"), std::string("{\"ioSurface\":\"7\",\"pixelsWide\":2,\"pixelsHigh\":2}"),
			 std::string("{\"ioSurface\":0,\"pixelsWide\":2,\"pixelsHigh\":2}"), std::string("{\"ioSurface\":1}"),
			 surface.json(0, 2), surface.json(2, 3), surface.json(100000, 2), lying.json(2, 2),
			 std::string("{\"ioSurface\":4294967295,\"pixelsWide\":2,\"pixelsHigh\":2}")}) {
		SCOPED_TRACE(json);
		try {
			zel::readInterprocessImage(json);
			ADD_FAILURE() << "read an image";
		} catch (const RunnerError &error) {
			EXPECT_EQ(error.kind(), RunnerError::Kind::image);
		}
	}
	EXPECT_EQ(surface.signalCount(), 0u);
}

TEST(ZelRunnerImage, RefusesASurfaceOfAnotherUser)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "giving a surface to another user needs root";
	Surface surface(2, 2, twoByTwo);
	ASSERT_EQ(surface.giveTo(65534), 0);
	try {
		zel::readInterprocessImage(surface.json(2, 2));
		ADD_FAILURE() << "read another user's surface";
	} catch (const RunnerError &error) {
		EXPECT_NE(std::string(error.what()).find("belongs to another user"), std::string::npos) << error.what();
	}
	EXPECT_EQ(surface.signalCount(), 0u);
}

TEST(ZelRunnerImage, RefusesASurfaceShorterThanItsHeader)
{
	Surface surface(2, 2, twoByTwo);
	uint32_t tall = 1000;
	std::memcpy(surface.bytes + 12, &tall, 4);
	EXPECT_THROW(zel::readInterprocessImage(surface.json(2, 1000)), RunnerError);
}

bool surfaceExists(uint32_t identifier)
{
	return access(("/dev/shm/zel-surface-" + std::to_string(identifier)).c_str(), F_OK) == 0;
}

zel::RunnerImage solidImage(uint32_t width, uint32_t height)
{
	zel::RunnerImage image;
	image.width = width;
	image.height = height;
	image.rgba.assign(size_t(width) * height * 4, 255);
	return image;
}

TEST(ZelRunnerImage, AMadeSurfaceLastsAsLongAsItsObject)
{
	zel::RunnerSurface surface = zel::makeInterprocessImage(solidImage(2, 1));
	uint32_t identifier = surface.identifier();
	ASSERT_TRUE(surfaceExists(identifier));
	{
		zel::RunnerSurface moved = std::move(surface);
		EXPECT_EQ(moved.identifier(), identifier);
		EXPECT_EQ(moved.json(), "{\"ioSurface\":" + std::to_string(identifier)
			+ ",\"pixelsWide\":2,\"pixelsHigh\":1,\"scaleFactor\":1.0}");
		EXPECT_TRUE(surfaceExists(identifier));
	}
	EXPECT_FALSE(surfaceExists(identifier));
}

TEST(ZelRunnerImage, MakingRefusesImagesThatCannotBeSurfaces)
{
	zel::RunnerImage wrongPixelCount = solidImage(2, 2);
	wrongPixelCount.rgba.pop_back();
	for (const zel::RunnerImage &image : {solidImage(0, 1), solidImage(1, 0), solidImage(16385, 1), wrongPixelCount}) {
		SCOPED_TRACE(std::to_string(image.width) + "x" + std::to_string(image.height));
		try {
			zel::makeInterprocessImage(image);
			ADD_FAILURE() << "made a surface";
		} catch (const RunnerError &error) {
			EXPECT_EQ(error.kind(), RunnerError::Kind::image);
		}
	}
}

// With /dev/shm full, making a surface fails with the reason and leaves no object: it does
// not hand out a surface whose pixels would end the process with SIGBUS when written. Run in
// a child with a 1 MB /dev/shm of its own.
TEST(ZelRunnerImage, MakingASurfaceInAFullShmFolderSaysSoAndLeavesNothing)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "mounting a small /dev/shm needs root";
	int report[2];
	ASSERT_EQ(pipe(report), 0);
	pid_t child = fork();
	if (child == 0) {
		close(report[0]);
		auto say = [&](const std::string &text) {
			[[maybe_unused]] ssize_t written = write(report[1], text.data(), text.size());
		};
		if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
			|| mount("zel-small-shm", "/dev/shm", "tmpfs", 0, "size=1m") != 0) {
			say("cannot mount a small /dev/shm");
			_exit(3);
		}
		try {
			zel::RunnerSurface surface = zel::makeInterprocessImage(solidImage(640, 480));
			say("made a surface");
		} catch (const RunnerError &error) {
			say(error.what());
		}
		// Still room for a small one.
		try {
			zel::RunnerSurface small = zel::makeInterprocessImage(solidImage(16, 16));
		} catch (const RunnerError &error) {
			say(std::string("; the small one failed: ") + error.what());
		}
		int entries = 0;
		if (DIR *folder = opendir("/dev/shm")) {
			while (dirent *entry = readdir(folder))
				entries += entry->d_name[0] != '.';
			closedir(folder);
		}
		_exit(entries);
	}
	close(report[1]);
	std::string said;
	char buffer[512];
	ssize_t count;
	while ((count = read(report[0], buffer, sizeof buffer)) > 0)
		said.append(buffer, size_t(count));
	close(report[0]);
	int status = 0;
	waitpid(child, &status, 0);
	ASSERT_TRUE(WIFEXITED(status)) << "the child ended with signal " << WTERMSIG(status) << "; " << said;
	if (WEXITSTATUS(status) == 3)
		GTEST_SKIP() << said;
	EXPECT_EQ(said, "Cannot hand over the image: not enough space in /dev/shm for a 640×480 image (1228864 bytes)");
	EXPECT_EQ(WEXITSTATUS(status), 0) << "objects left in /dev/shm";
}

TEST(ZelRunnerImage, PngRoundTripKeepsStraightAlphaAndTopRowFirst)
{
	std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zelrunner-png-" + std::to_string(getpid()));
	std::filesystem::create_directories(folder);
	zel::RunnerImage image = zel::imageFromSurfacePixels(twoByTwo.data(), 2, 2, 8);
	std::string path = (folder / "out.png").string();
	zel::writePng(image, path);
	zel::RunnerImage back = zeltest::readPng(path);
	EXPECT_EQ(back.width, 2u);
	EXPECT_EQ(back.rgba, image.rgba);
	std::filesystem::remove_all(folder);
}

TEST(ZelRunnerImage, EveryCompressionLevelRoundTripsAndOthersAreRefused)
{
	// Rows that differ, with partial alpha: enough for the filters to matter.
	zel::RunnerImage image;
	image.width = 7;
	image.height = 5;
	for (uint32_t i = 0; i < image.width * image.height; ++i)
		image.rgba.insert(image.rgba.end(), {uint8_t(i * 7), uint8_t(255 - i * 3), uint8_t(i * i), uint8_t(128 + i)});
	std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zelrunner-levels-" + std::to_string(getpid()));
	std::filesystem::create_directories(folder);
	std::string path = (folder / "out.png").string();
	for (int level = 0; level <= 9; ++level) {
		SCOPED_TRACE(level);
		zel::writePng(image, path, level);
		EXPECT_EQ(zeltest::readPng(path).rgba, image.rgba);
	}
	for (int level : {-1, 10})
		EXPECT_THROW(zel::writePng(image, path, level), RunnerError) << level;
	std::filesystem::remove_all(folder);
}

// The quick encoder writes its own chunks: libpng reads them back (checking every CRC and the
// zlib check sum) to the same pixels, at a single pixel, at widths whose Sub filter wraps
// around, in noise that compresses badly, and in frames large enough to go in bands of rows:
// a smooth gradient with a little noise (four bands, the last shorter), and noise in sixteen,
// which the bands store rather than compress, each a little larger than its rows.
TEST(ZelRunnerImage, QuickPngEncoderFilesReadBackExactly)
{
	std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zelrunner-quick-" + std::to_string(getpid()));
	std::filesystem::create_directories(folder);
	std::string path = (folder / "out.png").string();
	uint32_t seed = 12345;
	std::vector<zel::RunnerImage> images;
	struct Case {
		uint32_t width, height;
		bool smooth;
	};
	for (auto [width, height, smooth] : {Case{1, 1, false}, Case{301, 7, false}, Case{1920, 3, false},
			 Case{1283, 721, true}, Case{2048, 2048, false}}) {
		zel::RunnerImage image;
		image.width = width;
		image.height = height;
		for (uint32_t i = 0; i < width * height * 4; ++i) {
			uint8_t noise = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
			uint32_t x = i / 4 % width, y = i / 4 / width;
			image.rgba.push_back(smooth ? uint8_t((x + y * (i % 4 + 1)) / 8 + (noise & 3)) : noise);
		}
		images.push_back(image);
		for (int level : {1, 2}) {
			SCOPED_TRACE(std::to_string(width) + "×" + std::to_string(height) + " level " + std::to_string(level));
			std::vector<uint8_t> bytes = zel::encodePngQuickly(image, level);
			std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), long(bytes.size()));
			zel::RunnerImage back = zeltest::readPng(path);
			EXPECT_EQ(back.width, width);
			EXPECT_EQ(back.height, height);
			EXPECT_EQ(back.rgba, image.rgba);
		}
	}
	// An encoder kept from image to image, larger and smaller, gives each the bytes of one of
	// its own: nothing of an earlier image stays in what it returns.
	zel::QuickPngEncoder kept;
	for (size_t i : {2, 0, 1, 2, 0}) {
		std::vector<uint8_t> fresh = zel::encodePngQuickly(images[i], 1 + int(i % 2));
		zel::QuickPngEncoder::Bytes bytes = kept.encode(images[i], 1 + int(i % 2));
		EXPECT_EQ(std::vector<uint8_t>(bytes.data, bytes.data + bytes.size), fresh) << "image " << i;
	}
	zel::RunnerImage empty;
	EXPECT_THROW(zel::encodePngQuickly(empty, 1), RunnerError);
	std::filesystem::remove_all(folder);
}

TEST(ZelRunnerImage, UnwritablePngFailsWithTheReasonAndLeavesNothing)
{
	zel::RunnerImage image = zel::imageFromSurfacePixels(twoByTwo.data(), 2, 2, 8);
	std::filesystem::path folder = std::filesystem::temp_directory_path() / ("zelrunner-dir-" + std::to_string(getpid()));
	std::filesystem::create_directories(folder);
	for (const std::string &path : {std::string("/nonexistent-zel-folder/out.png"), folder.string()}) {
		SCOPED_TRACE(path);
		try {
			zel::writePng(image, path);
			ADD_FAILURE() << "wrote " << path;
		} catch (const RunnerError &error) {
			EXPECT_EQ(error.kind(), RunnerError::Kind::file);
			EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
		}
	}
	EXPECT_TRUE(std::filesystem::is_empty(folder));
	std::filesystem::remove_all(folder);
}

}  // namespace
