// runner/ZelRunnerPicture.h: pictures read from PNG and JPEG files, to hand to a
// composition's image inputs.
#pragma once

#include "runner/ZelRunnerImage.h"

#include <memory>
#include <string>
#include <vector>

struct libdeflate_compressor;

namespace zel {

// The largest file readPicture takes: far above any PNG or JPEG of the largest side.
constexpr size_t largestPictureFile = size_t(1) << 30;

// Reads a PNG or JPEG file (told apart by its first bytes, not by its name) as straight RGBA,
// top row first. Throws RunnerError (input) with the reason, which does not repeat the path,
// for a file that cannot be read, is neither format, is damaged, or is wider or higher than
// 16384 pixels; nothing is decoded past the size check.
RunnerImage readPicture(const std::string &path);

// The whole PNG file of an image (8-bit RGBA, every row filtered by its left neighbour),
// compressed at zlib level `level`, 1 or 2. Level 1 is the quickest: an image of 64 KiB or more
// goes in bands of rows of about 1 MiB, each filtered and compressed by ISA-L (its level 3) on
// a thread of its own, into one zlib stream: on 15 processors about 6 times as fast as
// libdeflate's level 1 on one thread, on 2 about 2.5 times, in files about a tenth larger
// (still smaller than zlib's level 1); smaller
// images, and level 2, go through libdeflate. The bands depend on the image's size alone, so
// the same image gives the same bytes on any machine. Throws RunnerError (image) for a level
// outside 1 to 2, an image without pixels or whose pixels don't match its size, and when there
// is no memory for it.
std::vector<uint8_t> encodePngQuickly(const RunnerImage &image, int level);

// The same encoder keeping its buffers and compressors from one image to the next, for a
// sequence of frames: a fresh 8 MB buffer or two a 1920x1080 frame cost their clearing and a
// fault on the first touch of each page, a third of the encoder's time. One call at a time.
class QuickPngEncoder {
public:
	QuickPngEncoder();
	~QuickPngEncoder();
	QuickPngEncoder(const QuickPngEncoder &) = delete;
	QuickPngEncoder &operator=(const QuickPngEncoder &) = delete;

	struct Bytes {
		const uint8_t *data = nullptr;
		size_t size = 0;
	};
	// The whole file, valid until the next call or until this goes. Throws as encodePngQuickly.
	Bytes encode(const RunnerImage &image, int level);

private:
	// A band of rows and its compressed stream.
	struct Band {
		uint32_t firstRow = 0, endRow = 0;
		std::unique_ptr<uint8_t[]> compressed;
		size_t compressedCapacity = 0, compressedSize = 0;
		uint32_t adler = 1;
		bool failed = false;
	};
	// What a thread compressing bands works in: the rows of its band filtered, and the
	// compressor's tables.
	struct Scratch {
		std::unique_ptr<uint8_t[]> filtered, levelBuffer;
		size_t filteredCapacity = 0;
	};
	// The zlib stream of the image's filtered rows, compressed in bands, into `to` of `room`
	// bytes: its length, or 0 when it did not fit.
	size_t deflateInBands(const RunnerImage &image, uint8_t *to, size_t room);
	void compressBand(const RunnerImage &image, Band &band, Scratch &scratch, bool last);
	::libdeflate_compressor *libdeflateCompressor(int level);

	// Grown as needed, never cleared: every byte used is written first.
	std::unique_ptr<uint8_t[]> filtered, out;
	size_t filteredCapacity = 0, outCapacity = 0;
	std::vector<Band> bands;
	std::vector<Scratch> scratches;
	::libdeflate_compressor *compressor = nullptr;
	int compressorLevel = 0;
};

}  // namespace zel
