// runner/ZelRunnerPicture.cc: PNG through libpng's simplified reader, JPEG through
// libjpeg-turbo, both from the file's bytes in memory; and the quick PNG encoder, whose
// compression is libdeflate's.
#include "runner/ZelRunnerPicture.h"
#include "runner/ZelJpegErrors.h"

#include "runner/ZelRunnerError.h"

#include <libdeflate.h>
#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

constexpr uint32_t largestSide = 16384;

RunnerError fileError(const std::string &reason) { return RunnerError(RunnerError::Kind::file, reason); }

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

RunnerImage decodePng(const std::string &bytes)
{
	png_image png;
	std::memset(&png, 0, sizeof png);
	png.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
		throw fileError(std::string("the PNG data is damaged: ") + png.message);
	try {
		checkSize(png.width, png.height);
	} catch (...) {
		png_image_free(&png);
		throw;
	}
	png.format = PNG_FORMAT_RGBA;
	RunnerImage image;
	image.width = png.width;
	image.height = png.height;
	image.rgba.resize(PNG_IMAGE_SIZE(png));
	if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
		std::string reason = png.message;
		png_image_free(&png);
		throw fileError("the PNG data is damaged: " + reason);
	}
	return image;
}

// Warnings (a truncated file, say) are fatal too: a half-decoded picture is not the picture.
void onJpegWarning(j_common_ptr info, int level)
{
	if (level < 0)
		onJpegError(info);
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
	bool tooLarge = false;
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
	if (!tooLarge) {
		info.out_color_space = JCS_EXT_RGBA;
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

void putBigEndian(std::vector<uint8_t> &out, uint32_t value)
{
	for (int shift = 24; shift >= 0; shift -= 8)
		out.push_back(uint8_t(value >> shift));
}

// A chunk of `size` data bytes already at the end of `out`, after room left for its length
// and type: fills those in and appends the CRC of type and data.
void closeChunk(std::vector<uint8_t> &out, size_t start, const char type[4], size_t size)
{
	for (int i = 0; i < 4; ++i)
		out[start + i] = uint8_t(size >> (24 - 8 * i));
	std::memcpy(out.data() + start + 4, type, 4);
	putBigEndian(out, libdeflate_crc32(0, out.data() + start + 4, 4 + size));
}

struct CompressorDeleter {
	void operator()(libdeflate_compressor *compressor) const { libdeflate_free_compressor(compressor); }
};

}  // namespace

std::vector<uint8_t> encodePngQuickly(const RunnerImage &image, int level)
{
	if (level < 1 || level > 2)
		throw RunnerError(RunnerError::Kind::image, "the quick PNG encoder takes zlib levels 1 and 2, not "
			+ std::to_string(level));
	size_t rowBytes = size_t(image.width) * 4;
	if (image.width == 0 || image.height == 0 || image.rgba.size() != rowBytes * image.height)
		throw RunnerError(RunnerError::Kind::image, "the image has no pixels, or not as many as its size says");

	// Each row: its filter type (1, Sub), then each byte less the byte of the pixel to its left.
	std::vector<uint8_t> filtered((rowBytes + 1) * image.height);
	for (uint32_t y = 0; y < image.height; ++y) {
		const uint8_t *row = image.rgba.data() + y * rowBytes;
		uint8_t *to = filtered.data() + y * (rowBytes + 1);
		*to++ = 1;
		std::memcpy(to, row, 4);
		for (size_t i = 4; i < rowBytes; ++i)
			to[i] = uint8_t(row[i] - row[i - 4]);
	}

	std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(level));
	if (!compressor)
		throw std::bad_alloc();
	size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filtered.size());
	// The IDAT chunk's length is a 31-bit number.
	if (bound > 0x7fffffff)
		throw RunnerError(RunnerError::Kind::image, "the image is too large for one PNG data chunk");

	static const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
	std::vector<uint8_t> out(signature, signature + sizeof signature);
	out.reserve(sizeof signature + 25 + 12 + bound + 12);

	size_t start = out.size();
	out.resize(start + 8);
	putBigEndian(out, image.width);
	putBigEndian(out, image.height);
	// 8 bits a channel, colour type 6 (RGBA), deflate, adaptive filtering, no interlace.
	for (uint8_t byte : {8, 6, 0, 0, 0})
		out.push_back(byte);
	closeChunk(out, start, "IHDR", 13);

	start = out.size();
	out.resize(start + 8 + bound);
	size_t compressed = libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), out.data() + start + 8, bound);
	if (compressed == 0)
		throw RunnerError(RunnerError::Kind::image, "the image's pixels did not fit the room compression was given");
	out.resize(start + 8 + compressed);
	closeChunk(out, start, "IDAT", compressed);

	start = out.size();
	out.resize(start + 8);
	closeChunk(out, start, "IEND", 0);
	return out;
}

}  // namespace zel
