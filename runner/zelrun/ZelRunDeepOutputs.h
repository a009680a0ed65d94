// runner/zelrun/ZelRunDeepOutputs.h: the frame files beyond 8-bit PNG: 16-bit PNG (with its
// sRGB chunk), OpenEXR (half or float) and float raw frames, chosen by the output's name and
// --bit-depth, --exr-type and --pixel-format, checked before anything renders, and written as
// every output is (runner/ZelRunnerFile.h).
//
// A render at --depth 16bpc or 32bpc comes over from the composition as floats, and a deep
// file holds those values: finer than 256 steps, and in EXR and float frames above 1 and
// below 0 as the program drew them (a 16-bit PNG clamps to [0, 1]). An 8bpc render holds 256
// steps a channel only; a deep format from it is said once, as a warning: the file is still
// what an editor or compositor takes, but it must not pass for a deeper render than it is.
#pragma once

#include "runner/zelrun/ZelRun.h"
#include "runner/ZelRunnerFile.h"
#include "runner/ZelRunnerImage.h"
#include "runner/media/ZelFrameEncoders.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace zel::run {

enum class FrameFileFormat { png8, png16, exr };

inline bool endsWith(const std::string &text, const std::string &end)
{
	if (text.size() < end.size())
		return false;
	for (size_t i = 0; i < end.size(); ++i)
		if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i])) != end[i])
			return false;
	return true;
}

// The format that a frame file's name (or pattern) and the settings ask for, checked against
// each other: -o - takes --pixel-format, a .exr name --exr-type, a .png name --bit-depth.
// Throws RunnerError (usage) naming the option that does not fit. Warns once that a deep
// output of an 8bpc render holds its 8-bit steps.
inline FrameFileFormat checkFrameFileFormat(const ImageSettings &settings, const std::string &output)
{
	bool standardOutput = output == "-";
	bool exr = !standardOutput && endsWith(output, ".exr");
	bool deepRaw = settings.pixelFormat == "rgbaf32" || settings.pixelFormat == "rgbaf16";
	if (settings.bitDepth != 8 && settings.bitDepth != 16)
		throw usageError("--bit-depth must be 8 or 16, not " + std::to_string(settings.bitDepth));
	if (settings.bitDepth == 16 && (standardOutput || exr))
		throw usageError(std::string("--bit-depth 16 is for PNG files; ") + (standardOutput
			? "raw frames take --pixel-format rgbaf16 or rgbaf32" : "an EXR file's depth is --exr-type half or float"));
	if (!settings.exrType.empty() && !exr)
		throw usageError("--exr-type goes with an EXR output (-o frame.exr), not " + (output.empty() ? "--video alone" : output));
	if (!settings.exrType.empty() && settings.exrType != "half" && settings.exrType != "float")
		throw usageError("--exr-type must be half or float, not " + settings.exrType);
	if (deepRaw && !standardOutput)
		throw usageError("--pixel-format " + settings.pixelFormat + " is for raw frames on standard output (-o -); "
			+ "a file of floats is an EXR file (-o frame.exr --exr-type float)");
	FrameFileFormat format = exr ? FrameFileFormat::exr : settings.bitDepth == 16 ? FrameFileFormat::png16 : FrameFileFormat::png8;
	if ((format != FrameFileFormat::png8 || (standardOutput && deepRaw)) && settings.depth != "16bpc"
		&& settings.depth != "32bpc") {
		const char *what = format == FrameFileFormat::exr ? "EXR file" : format == FrameFileFormat::png16 ? "16-bit PNG"
			: "float frames";
		std::fprintf(stderr, "zelrun: warning: --depth %s renders 8 bits a channel: the %s will hold its 256 steps a "
			"channel, no finer ones; render with --depth 16bpc or 32bpc for deeper values\n",
			settings.depth.c_str(), what);
	}
	return format;
}

// Whether the output is one that holds more than 8 bits a channel, so the frame's floats are
// read from the composition's surface.
inline bool wantsFloats(FrameFileFormat format, const ImageSettings &settings)
{
	return format != FrameFileFormat::png8 || settings.pixelFormat == "rgbaf32" || settings.pixelFormat == "rgbaf16";
}

// Straight RGBA as floats from 0 to 1, top row first: the 8-bit image's own values.
inline zel::media::FloatImage floatImageOf(const zel::RunnerImage &image)
{
	zel::media::FloatImage deep{image.width, image.height, std::vector<float>(image.rgba.size())};
	for (size_t i = 0; i < image.rgba.size(); ++i)
		deep.rgba[i] = float(image.rgba[i]) / 255.0f;
	return deep;
}

// A frame as its outputs take it: its bytes, where an output needs them, and, from a 16bpc or
// 32bpc render, its own floats (empty for an 8bpc one, whose deep outputs are made from the
// bytes). Both buffers are kept from frame to frame.
struct Frame {
	zel::RunnerImage bytes;
	zel::media::FloatImage floats;

	// Reads the held surface: the bytes when `needsBytes` (or when there are no floats to be
	// had), the floats when `needsFloats`.
	void read(const zel::HeldSurface &surface, bool needsBytes, bool needsFloats)
	{
		floats.width = surface.width();
		floats.height = surface.height();
		if (needsFloats)
			zel::floatsFromSurfacePixels(surface, floats.rgba);
		else
			floats.rgba.clear();
		if (needsBytes || floats.rgba.empty())
			zel::imageFromSurfacePixels(surface, bytes);
	}

	// The floats the deep outputs take: the render's own, else those of the bytes (made into
	// `made`).
	const zel::media::FloatImage &deep(zel::media::FloatImage &made) const
	{
		if (!floats.rgba.empty())
			return floats;
		made = floatImageOf(bytes);
		return made;
	}

	uint32_t width() const { return floats.rgba.empty() ? bytes.width : floats.width; }
	uint32_t height() const { return floats.rgba.empty() ? bytes.height : floats.height; }
};

// Writes a frame file in its format. The 8-bit PNG goes through the quick encoder, kept from
// frame to frame; the others through the media library's encoders, from the render's floats
// where there are any, then one OutputFile.
inline void writeFrameFile(const Frame &frame, const std::string &path, FrameFileFormat format,
	const ImageSettings &settings, zel::QuickPngEncoder *encoder = nullptr)
{
	if (format == FrameFileFormat::png8) {
		zel::writePng(frame.bytes, path, settings.pngLevel, interruptFd(), encoder);
		return;
	}
	zel::media::FloatImage made;
	const zel::media::FloatImage &deep = frame.deep(made);
	std::vector<uint8_t> bytes = format == FrameFileFormat::png16
		? zel::media::encodePng16(deep, true, settings.pngLevel)
		: zel::media::encodeExr(deep, settings.exrType == "float" ? zel::media::ExrType::floating : zel::media::ExrType::half);
	zel::OutputFile file(path, interruptFd());
	file.write(bytes.data(), bytes.size());
	file.commit();
}

}  // namespace zel::run
