// runner/ZelRunnerPicture.cc: PNG through libpng's simplified reader, JPEG through
// libjpeg-turbo, both from the file's bytes in memory.
#include "runner/ZelRunnerPicture.h"

#include "runner/ZelRunnerError.h"

#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// to the decoder with the message kept.
struct JpegErrors {
	jpeg_error_mgr manager;
	std::jmp_buf back;
	char message[JMSG_LENGTH_MAX] = "";
};

void onJpegError(j_common_ptr info)
{
	auto *errors = reinterpret_cast<JpegErrors *>(info->err);
	info->err->format_message(info, errors->message);
	std::longjmp(errors->back, 1);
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

}  // namespace zel
