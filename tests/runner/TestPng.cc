// tests/runner/TestPng.cc
#include "TestPng.h"

#include "runner/ZelRunner.h"

#include <cstring>
#include <png.h>

zel::RunnerImage zeltest::readPng(const std::string &path)
{
	auto fileError = [](const std::string &message) { return zel::RunnerError(zel::RunnerError::Kind::file, message); };
	png_image png;
	std::memset(&png, 0, sizeof png);
	png.version = PNG_IMAGE_VERSION;
	if (!png_image_begin_read_from_file(&png, path.c_str()))
		throw fileError("Cannot read " + path + ": " + png.message);
	// The format has to be set before the buffer is sized: PNG_IMAGE_SIZE counts from it, four
	// bytes a pixel here, so a 3×2 picture needs 24. Greyscale and palette files are converted to
	// it on reading.
	png.format = PNG_FORMAT_RGBA;
	zel::RunnerImage image;
	image.width = png.width;
	image.height = png.height;
	image.rgba.resize(PNG_IMAGE_SIZE(png));
	if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
		std::string reason = png.message;
		png_image_free(&png);
		throw fileError("Cannot read " + path + ": " + reason);
	}
	return image;
}
