// runner/ZelRunnerPicture.cc: PNG through libpng's simplified reader, JPEG through
// libjpeg-turbo, both from the file's bytes in memory; and the quick PNG encoder, whose
// compression is ISA-L's in bands on several threads (level 1) or libdeflate's.
#include "runner/ZelRunnerPicture.h"
#include "runner/ZelJpegErrors.h"

#include "runner/ZelRunnerError.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zel {

namespace {

constexpr uint32_t largestSide = 16384;

RunnerError fileError(const std::string &reason) { return RunnerError(RunnerError::Kind::input, reason); }

void checkSize(uint64_t width, uint64_t height)
{
	if (width < 1 || height < 1)
		throw fileError("the picture has no pixels");
	if (width > largestSide || height > largestSide)
		throw fileError("the picture is " + std::to_string(width) + "×" + std::to_string(height)
			+ ", larger than " + std::to_string(largestSide) + " on a side");
}

std::string readAll(const std::string &path)
{
	// Non-blocking, so that a named pipe without a writer does not hold the open.
	int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		throw fileError(std::strerror(errno));
	std::unique_ptr<int, void (*)(int *)> closer(&fd, [](int *open) { close(*open); });
	struct stat status;
	if (fstat(fd, &status) != 0)
		throw fileError(std::strerror(errno));
	if (!S_ISREG(status.st_mode))
		throw fileError(S_ISDIR(status.st_mode) ? "it is a folder, not a file" : "it is not a regular file");
	if (uint64_t(status.st_size) > largestPictureFile)
		throw fileError("the file is larger than " + std::to_string(largestPictureFile >> 20) + " MiB");
	std::string bytes(size_t(status.st_size), '\0');
	size_t got = 0;
	while (got < bytes.size()) {
		ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			throw fileError(std::strerror(errno));
		if (n == 0)
			break;
		got += size_t(n);
	}
	bytes.resize(got);
	return bytes;
}

// How libpng's reader gets at the file's bytes and says what went wrong.
struct PngReading {
	const std::string *bytes = nullptr;
	size_t at = 0;
	char message[256] = "";
};

void onPngError(png_structp png, png_const_charp message)
{
	auto *reading = static_cast<PngReading *>(png_get_error_ptr(png));
	std::snprintf(reading->message, sizeof reading->message, "%s", message);
	png_longjmp(png, 1);
}

// Warnings are about chunks that change nothing here (a colour profile, a bad ancillary chunk).
void onPngWarning(png_structp, png_const_charp) {}

void readPngBytes(png_structp png, png_bytep to, png_size_t size)
{
	auto *reading = static_cast<PngReading *>(png_get_io_ptr(png));
	if (reading->bytes->size() - reading->at < size)
		png_error(png, "the file ends before the picture does");
	std::memcpy(to, reading->bytes->data() + reading->at, size);
	reading->at += size;
}

// Decoded as a browser uploads a picture to WebGL without colour-space conversion (as the
// site does): the stored values as they are, whatever gamma or colour profile the file
// names, 16-bit values scaled to the nearest 8-bit one, palettes and transparency expanded.
// The simplified reader would not do: it takes a 16-bit file without colour chunks to be
// linear and converts it to sRGB ((156, 78, 39) read as (204, 149, 108)).
RunnerImage decodePng(const std::string &bytes)
{
	PngReading reading;
	reading.bytes = &bytes;
	png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, onPngError, onPngWarning);
	png_infop info = png ? png_create_info_struct(png) : nullptr;
	if (!info) {
		png_destroy_read_struct(&png, nullptr, nullptr);
		throw fileError("no memory to decode the PNG data");
	}
	// Nothing with a destructor is made between here and the jumps back.
	auto *image = new RunnerImage;
	std::unique_ptr<RunnerImage> owner(image);
	auto *rows = new std::vector<png_bytep>;
	std::unique_ptr<std::vector<png_bytep>> rowsOwner(rows);
	png_uint_32 width = 0, height = 0;
	if (setjmp(png_jmpbuf(png))) {
		png_destroy_read_struct(&png, &info, nullptr);
		throw fileError(std::string("the PNG data is damaged: ") + reading.message);
	}
	png_set_read_fn(png, &reading, readPngBytes);
	png_read_info(png, info);
	width = png_get_image_width(png, info);
	height = png_get_image_height(png, info);
	bool tooLarge = width < 1 || height < 1 || width > largestSide || height > largestSide;
	if (!tooLarge) {
		png_set_expand(png);
		png_set_scale_16(png);
		png_set_gray_to_rgb(png);
		png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
		png_set_interlace_handling(png);
		png_read_update_info(png, info);
		if (png_get_rowbytes(png, info) != size_t(width) * 4)
			png_error(png, "its pixels do not come out as 8-bit RGBA");
		image->width = width;
		image->height = height;
		image->rgba.resize(size_t(width) * height * 4);
		rows->resize(height);
		for (png_uint_32 y = 0; y < height; ++y)
			(*rows)[y] = image->rgba.data() + size_t(y) * width * 4;
		png_read_image(png, rows->data());
		png_read_end(png, nullptr);
	}
	png_destroy_read_struct(&png, &info, nullptr);
	if (tooLarge)
		checkSize(width, height);
	return std::move(*owner);
}

// Warnings (a truncated file, say) are fatal too: a half-decoded picture is not the picture.
void onJpegWarning(j_common_ptr info, int level)
{
	if (level < 0)
		onJpegError(info);
}

// CMYK pixels, in place, to RGBA as browsers convert them: every CMYK JPEG is taken to be
// stored inverted, as Adobe's programs write them (0 is full ink), whether or not it carries
// Adobe's marker, so each of red, green and blue is the matching ink value times black's,
// over 255, rounded down. A CMYK JPEG of the other polarity looks inverted in a browser too.
void cmykToRgba(std::vector<uint8_t> &pixels)
{
	for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
		unsigned black = pixels[i + 3];
		for (size_t c = 0; c < 3; ++c)
			pixels[i + c] = uint8_t(pixels[i + c] * black / 255);
		pixels[i + 3] = 255;
	}
}

RunnerImage decodeJpeg(const std::string &bytes)
{
	jpeg_decompress_struct info;
	JpegErrors errors;
	info.err = jpeg_std_error(&errors.manager);
	errors.manager.error_exit = onJpegError;
	errors.manager.emit_message = onJpegWarning;
	// Nothing with a destructor lives between here and the jumps back: the image, the rows
	// and any size error are made inside and outside the guarded steps.
	RunnerImage *image = new RunnerImage;
	std::unique_ptr<RunnerImage> owner(image);
	bool tooLarge = false, cmyk = false;
	uint32_t width = 0, height = 0;
	if (setjmp(errors.back)) {
		jpeg_destroy_decompress(&info);
		throw fileError(std::string("cannot decode the JPEG data: ") + errors.message);
	}
	jpeg_create_decompress(&info);
	jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<unsigned long>(bytes.size()));
	jpeg_read_header(&info, TRUE);
	width = info.image_width;
	height = info.image_height;
	tooLarge = width < 1 || height < 1 || width > largestSide || height > largestSide;
	cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
	if (!tooLarge) {
		// libjpeg-turbo gives CMYK (from YCCK too) but no RGB from it: converted below.
		info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
		jpeg_start_decompress(&info);
		image->width = info.output_width;
		image->height = info.output_height;
		image->rgba.resize(size_t(image->width) * image->height * 4);
		while (info.output_scanline < info.output_height) {
			JSAMPROW row = image->rgba.data() + size_t(info.output_scanline) * image->width * 4;
			jpeg_read_scanlines(&info, &row, 1);
		}
		jpeg_finish_decompress(&info);
	}
	jpeg_destroy_decompress(&info);
	if (tooLarge)
		checkSize(width, height);
	if (cmyk)
		cmykToRgba(image->rgba);
	return std::move(*owner);
}

}  // namespace

RunnerImage readPicture(const std::string &path)
{
	std::string bytes = readAll(path);
	static const unsigned char pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
	static const unsigned char jpegSignature[] = {0xff, 0xd8, 0xff};
	if (bytes.size() >= sizeof pngSignature && std::memcmp(bytes.data(), pngSignature, sizeof pngSignature) == 0)
		return decodePng(bytes);
	if (bytes.size() >= sizeof jpegSignature && std::memcmp(bytes.data(), jpegSignature, sizeof jpegSignature) == 0)
		return decodeJpeg(bytes);
	throw fileError(bytes.empty() ? "the file is empty" : "it is neither a PNG nor a JPEG file");
}

namespace {

// Zero bytes kept after filtered rows. ISA-L's vector code may load past the end of its input
// (what lies there changed no output in the runs tried); zeros keep such loads inside the
// buffer and the same from one run to the next.
constexpr size_t filteredPadding = 64;

// Level 1 goes through ISA-L from this many filtered bytes (an image of about 128×128) on, in
// bands of about this many. ISA-L's level 3, not its levels 1 and 2: on processors with AVX-512
// those two compress the same bytes to different (equally valid) streams in one process out of
// fifty or so, which depends on where the process's memory was laid out; level 3 gave the same
// bytes in every run tried, and is faster than libdeflate's level 1 on one thread.
constexpr size_t smallestForIsal = 64 * 1024;
constexpr size_t bandBytes = 1024 * 1024;
constexpr int isalLevel = 3;
constexpr size_t isalLevelBufferSize = ISAL_DEF_LVL3_DEFAULT;

void putBigEndian(uint8_t *at, uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		at[i] = uint8_t(value >> (24 - 8 * i));
}

// A chunk of `size` data bytes at `start` + 8 (after room for its length and type): fills those
// in and writes the CRC of type and data after the data. Returns where the chunk ends.
size_t closeChunk(uint8_t *out, size_t start, const char type[4], size_t size)
{
	putBigEndian(out + start, uint32_t(size));
	std::memcpy(out + start + 4, type, 4);
	putBigEndian(out + start + 8 + size, libdeflate_crc32(0, out + start + 4, 4 + size));
	return start + 12 + size;
}

// Each row: its filter type (1, Sub), then each byte less the byte of the pixel to its left.
void filterRows(const RunnerImage &image, uint32_t firstRow, uint32_t endRow, uint8_t *to)
{
	size_t rowBytes = size_t(image.width) * 4;
	for (uint32_t y = firstRow; y < endRow; ++y) {
		const uint8_t *row = image.rgba.data() + y * rowBytes;
		*to++ = 1;
		std::memcpy(to, row, 4);
		for (size_t i = 4; i < rowBytes; ++i)
			to[i] = uint8_t(row[i] - row[i - 4]);
		to += rowBytes;
	}
}

// Room for `size` bytes stored uncompressed: 5 bytes of block header a 65535 bytes, and more.
size_t storedBound(size_t size)
{
	return size + 5 * (size / 65535 + 1) + 64;
}

// The processors this process may run on (a container's or taskset's share, not the machine's).
size_t usableProcessors()
{
	cpu_set_t set;
	if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
		return size_t(CPU_COUNT(&set));
	return std::max(1u, std::thread::hardware_concurrency());
}

// Grows a buffer that is never cleared.
void reserve(std::unique_ptr<uint8_t[]> &buffer, size_t &capacity, size_t size)
{
	if (capacity < size) {
		buffer.reset(new uint8_t[size]);
		capacity = size;
	}
}

}  // namespace

QuickPngEncoder::QuickPngEncoder() = default;

QuickPngEncoder::~QuickPngEncoder()
{
	if (compressor)
		libdeflate_free_compressor(compressor);
}

QuickPngEncoder::Bytes QuickPngEncoder::encode(const RunnerImage &image, int level)
{
	if (level < 1 || level > 2)
		throw RunnerError(RunnerError::Kind::image, "the quick PNG encoder takes zlib levels 1 and 2, not "
			+ std::to_string(level));
	size_t rowBytes = size_t(image.width) * 4;
	if (image.width == 0 || image.height == 0 || image.rgba.size() != rowBytes * image.height)
		throw RunnerError(RunnerError::Kind::image, "the image has no pixels, or not as many as its size says");
	size_t filteredSize = (rowBytes + 1) * image.height;
	bool inBands = level == 1 && filteredSize >= smallestForIsal;

	// The zlib stream's header and check sum besides the data, stored if need be, with the
	// flush that ends each band; or libdeflate's own bound.
	size_t bound = storedBound(filteredSize) + 6;
	if (inBands)
		bound += (filteredSize / bandBytes + 1) * 128;
	else
		bound = std::max(bound, libdeflate_zlib_compress_bound(libdeflateCompressor(level), filteredSize));
	// The IDAT chunk's length is a 31-bit number.
	if (bound > 0x7fffffff)
		throw RunnerError(RunnerError::Kind::image, "the image is too large for one PNG data chunk");

	// Signature, IHDR (13 bytes of data), sRGB (1), IDAT, IEND: each chunk 12 bytes besides its data.
	static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
	reserve(out, outCapacity, sizeof signature + (12 + 13) + (12 + 1) + (12 + bound) + 12);
	uint8_t *bytes = out.get();
	std::memcpy(bytes, signature, sizeof signature);

	size_t at = sizeof signature;
	putBigEndian(bytes + at + 8, image.width);
	putBigEndian(bytes + at + 12, image.height);
	// 8 bits a channel, colour type 6 (RGBA), deflate, adaptive filtering, no interlace.
	const uint8_t rest[] = {8, 6, 0, 0, 0};
	std::memcpy(bytes + at + 16, rest, sizeof rest);
	at = closeChunk(bytes, at, "IHDR", 13);
	// The values are sRGB-encoded, as the program drew them for the screen: said, so that
	// viewers and editors show them so (rendering intent 0, perceptual).
	bytes[at + 8] = 0;
	at = closeChunk(bytes, at, "sRGB", 1);

	uint8_t *data = bytes + at + 8;
	size_t compressed = 0;
	if (inBands)
		compressed = deflateInBands(image, data, bound);
	else {
		reserve(filtered, filteredCapacity, filteredSize);
		filterRows(image, 0, image.height, filtered.get());
		compressed = libdeflate_zlib_compress(libdeflateCompressor(level), filtered.get(), filteredSize, data, bound);
	}
	if (compressed == 0)
		throw RunnerError(RunnerError::Kind::image, "the image's pixels did not fit the room compression was given");
	at = closeChunk(bytes, at, "IDAT", compressed);
	at = closeChunk(bytes, at, "IEND", 0);
	return {bytes, at};
}

void QuickPngEncoder::compressBand(const RunnerImage &image, Band &band, Scratch &scratch, bool last)
{
	size_t rowBytes = size_t(image.width) * 4;
	size_t size = (rowBytes + 1) * (band.endRow - band.firstRow);
	reserve(scratch.filtered, scratch.filteredCapacity, size + filteredPadding);
	reserve(band.compressed, band.compressedCapacity, storedBound(size));
	if (!scratch.levelBuffer)
		scratch.levelBuffer.reset(new uint8_t[isalLevelBufferSize]);
	uint8_t *filtered = scratch.filtered.get();
	filterRows(image, band.firstRow, band.endRow, filtered);
	// Zeros after the rows and in the hash tables, not whatever the memory held.
	std::memset(filtered + size, 0, filteredPadding);
	std::memset(scratch.levelBuffer.get(), 0, isalLevelBufferSize);

	isal_zstream stream;
	std::memset(&stream, 0, sizeof stream);
	isal_deflate_stateless_init(&stream);
	stream.next_in = filtered;
	stream.avail_in = uint32_t(size);
	stream.next_out = band.compressed.get();
	stream.avail_out = uint32_t(band.compressedCapacity);
	stream.level = isalLevel;
	stream.level_buf = scratch.levelBuffer.get();
	stream.level_buf_size = isalLevelBufferSize;
	stream.gzip_flag = IGZIP_DEFLATE;
	// Every band but the last ends on a byte with its blocks open, so that the next follows it.
	stream.end_of_stream = last;
	stream.flush = last ? NO_FLUSH : FULL_FLUSH;
	band.failed = isal_deflate_stateless(&stream) != COMP_OK;
	band.compressedSize = stream.total_out;
	band.adler = uint32_t(adler32_z(1, filtered, size));
}

size_t QuickPngEncoder::deflateInBands(const RunnerImage &image, uint8_t *to, size_t room)
{
	size_t rowBytes = size_t(image.width) * 4;
	size_t filteredSize = (rowBytes + 1) * image.height;
	size_t count = (filteredSize + bandBytes - 1) / bandBytes;
	uint32_t rowsPerBand = uint32_t((image.height + count - 1) / count);
	count = (image.height + rowsPerBand - 1) / rowsPerBand;
	if (bands.size() < count)
		bands.resize(count);
	for (size_t i = 0; i < count; ++i) {
		bands[i].firstRow = uint32_t(i) * rowsPerBand;
		bands[i].endRow = std::min(image.height, uint32_t(i + 1) * rowsPerBand);
	}

	// Each thread takes the next band until none is left, in a scratch space of its own; this
	// one takes its share too. Nothing else is shared but the counter.
	size_t threads = std::min(count, usableProcessors());
	if (scratches.size() < threads)
		scratches.resize(threads);
	std::atomic<size_t> next{0};
	std::atomic<bool> outOfMemory{false};
	auto work = [&](size_t worker) {
		for (size_t i; (i = next.fetch_add(1)) < count;) {
			try {
				compressBand(image, bands[i], scratches[worker], i + 1 == count);
			} catch (const std::bad_alloc &) {
				outOfMemory = true;
				bands[i].failed = true;
			}
		}
	};
	std::vector<std::thread> helpers;
	try {
		for (size_t i = 1; i < threads; ++i)
			helpers.emplace_back(work, i);
	} catch (const std::system_error &) {
		// Fewer threads than asked for: the bands are shared among those that started.
	}
	work(0);
	for (std::thread &helper : helpers)
		helper.join();
	if (outOfMemory)
		throw std::bad_alloc();

	// The zlib stream: 32 KiB window, no dictionary, then the bands, then the check sum of all.
	if (room < 6)
		return 0;
	to[0] = 0x78;
	to[1] = 0x01;
	size_t at = 2;
	uLong adler = 1;
	for (size_t i = 0; i < count; ++i) {
		const Band &band = bands[i];
		if (band.failed || at + band.compressedSize + 4 > room)
			return 0;
		std::memcpy(to + at, band.compressed.get(), band.compressedSize);
		at += band.compressedSize;
		adler = adler32_combine(adler, band.adler, z_off_t((rowBytes + 1) * (band.endRow - band.firstRow)));
	}
	putBigEndian(to + at, uint32_t(adler));
	return at + 4;
}

::libdeflate_compressor *QuickPngEncoder::libdeflateCompressor(int level)
{
	if (!compressor || compressorLevel != level) {
		if (compressor)
			libdeflate_free_compressor(compressor);
		compressor = libdeflate_alloc_compressor(level);
		compressorLevel = level;
		if (!compressor)
			throw std::bad_alloc();
	}
	return compressor;
}

std::vector<uint8_t> encodePngQuickly(const RunnerImage &image, int level)
{
	QuickPngEncoder encoder;
	QuickPngEncoder::Bytes bytes = encoder.encode(image, level);
	return std::vector<uint8_t>(bytes.data, bytes.data + bytes.size);
}

}  // namespace zel
