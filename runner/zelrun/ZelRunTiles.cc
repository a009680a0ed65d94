// runner/zelrun/ZelRunTiles.cc
#include "runner/zelrun/ZelRunTiles.h"

#include "base/ZelShadertoyInputs.h"
#include "runner/ZelRunnerFile.h"
#include "runner/ZelRunnerInput.h"
#include "runner/ZelRunnerJson.h"
#include "runner/zelrun/ZelRunDeepOutputs.h"
#include "runner/zelrun/ZelRunFrames.h"
#include "runner/zelrun/ZelRunRawFrames.h"
#include "runner/media/ZelExrBands.h"

#include <CLI/CLI.hpp>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

namespace zel::run {

namespace names = shadertoy::inputs;

namespace {

// A band of rows holds at most this much: the tiles of a band arrive before it is written,
// and this is all of the image held at a time (besides the tile being read).
constexpr size_t largestBand = size_t(256) << 20;

// A PNG written row by row as the bands come, through libpng, into one output file (under a
// temporary name, renamed into place when whole). 8 or 16 bits a channel, RGBA.
class PngRows {
public:
	PngRows(const std::string &path, uint32_t width, uint32_t height, int bitDepth, int level)
		: file(path, interruptFd()), bitDepth(bitDepth), rowBytes(size_t(width) * 4 * size_t(bitDepth / 8))
	{
		png = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, &PngRows::onError, &PngRows::onWarning);
		info = png ? png_create_info_struct(png) : nullptr;
		if (!info)
			throw RunnerError(RunnerError::Kind::file, "Cannot write " + path + ": libpng could not start");
		if (setjmp(png_jmpbuf(png)))
			fail();
		png_set_write_fn(png, this, &PngRows::onWrite, nullptr);
		png_set_IHDR(png, info, width, height, bitDepth, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
			PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		// 16 bits carry the 8-bit values exactly, tagged as the screen's colours, as the
		// 16-bit PNG of a whole frame is.
		if (bitDepth == 16)
			png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
		png_set_compression_level(png, level);
		// The fast setting filters every row by Sub, as the quick encoder does.
		png_set_filter(png, PNG_FILTER_TYPE_BASE, level <= 1 ? PNG_FILTER_SUB : PNG_ALL_FILTERS);
		png_write_info(png, info);
		wide.resize(bitDepth == 16 ? rowBytes : 0);
	}
	~PngRows() { png_destroy_write_struct(&png, &info); }

	// The band's rows, top first, 8-bit RGBA.
	void write(const RunnerImage &band)
	{
		for (uint32_t y = 0; y < band.height; ++y)
			writeRow(band.rgba.data() + size_t(y) * band.width * 4);
	}

	void commit()
	{
		if (setjmp(png_jmpbuf(png)))
			fail();
		png_write_end(png, nullptr);
		file.commit();
	}

private:
	void writeRow(const uint8_t *row)
	{
		rowToWrite = row;
		if (bitDepth == 16) {
			for (size_t i = 0; i < rowBytes / 2; ++i)
				wide[2 * i] = wide[2 * i + 1] = row[i];  // v × 257, big-endian
			rowToWrite = wide.data();
		}
		emitRow();
	}
	// Nothing but the call between setjmp and libpng: no local for a longjmp to clobber.
	void emitRow()
	{
		if (setjmp(png_jmpbuf(png)))
			fail();
		png_write_row(png, rowToWrite);
	}

	[[noreturn]] void fail()
	{
		if (writeFailure)
			std::rethrow_exception(writeFailure);
		throw RunnerError(RunnerError::Kind::file, "Cannot write the PNG: " + libraryMessage);
	}

	static void onWrite(png_structp png, png_bytep data, png_size_t length)
	{
		auto *self = static_cast<PngRows *>(png_get_io_ptr(png));
		try {
			self->file.write(data, length);
		} catch (...) {
			// A full disk or an interrupt: said once out of libpng.
			self->writeFailure = std::current_exception();
			png_error(png, "write failed");
		}
	}
	static void onError(png_structp png, png_const_charp message)
	{
		static_cast<PngRows *>(png_get_error_ptr(png))->libraryMessage = message;
		png_longjmp(png, 1);
	}
	static void onWarning(png_structp, png_const_charp) {}

	OutputFile file;
	int bitDepth;
	size_t rowBytes;
	png_structp png = nullptr;
	png_infop info = nullptr;
	std::vector<uint8_t> wide;
	const uint8_t *rowToWrite = nullptr;
	std::exception_ptr writeFailure;
	std::string libraryMessage;
};

// A tile's surface (BGRA, premultiplied, bottom row first) made straight RGBA into its place
// in the band (top row first), rounded as every image read from a surface is.
void placeTile(const HeldSurface &surface, RunnerImage &band, uint32_t left)
{
	if (surface.isFloat()) {
		// A render deeper than 8 bits a channel crosses as floats: made into bytes first.
		RunnerImage tile;
		imageFromSurfacePixels(surface, tile);
		for (uint32_t y = 0; y < tile.height; ++y)
			std::memcpy(band.rgba.data() + (size_t(y) * band.width + left) * 4, tile.rgba.data() + size_t(y) * tile.width * 4,
				size_t(tile.width) * 4);
		return;
	}
	const uint8_t *pixels = surface.pixels();
	for (uint32_t y = 0; y < surface.height(); ++y) {
		const uint8_t *source = pixels + size_t(surface.height() - 1 - y) * surface.bytesPerRow();
		uint8_t *row = band.rgba.data() + (size_t(y) * band.width + left) * 4;
		for (uint32_t x = 0; x < surface.width(); ++x, source += 4, row += 4) {
			unsigned alpha = source[3];
			if (alpha == 255) {
				row[0] = source[2], row[1] = source[1], row[2] = source[0], row[3] = 255;
				continue;
			}
			auto straight = [alpha](unsigned premultiplied) {
				return uint8_t(alpha ? std::min(255u, (premultiplied * 255 + alpha / 2) / alpha) : 0);
			};
			row[0] = straight(source[2]), row[1] = straight(source[1]), row[2] = straight(source[0]);
			row[3] = uint8_t(alpha);
		}
	}
}

// Whether the program's text reads gl_FragCoord itself: in a tile that is the tile's own
// pixel, not the image's, so the tiles would not meet.
bool readsFragCoordItself(const ImageSettings &settings, const ProgramInputs &program)
{
	constexpr std::string_view builtIn = "gl_FragCoord";
	if (!settings.shaderFile.empty()
		&& readInputText(settings.shaderFile, largestProgram, "shader", interruptFd()).find(builtIn) != std::string::npos)
		return true;
	for (const auto &[name, value] : program.values)
		if ((name == names::shader || name == names::common || name.rfind("buffer", 0) == 0)
			&& value.find(builtIn) != std::string::npos)
			return true;
	return false;
}

}  // namespace

bool drawsInTiles(const ImageSettings &settings, const ProgramInputs &program, const QualityOptions *quality)
{
	if (settings.shaderFile.empty() && program.shadertoyFile.empty())
		return false;
	return settings.width > largestSide || settings.height > largestSide || (quality && quality->tileSize != 0);
}

int renderTiles(const Common &common, ImageSettings settings, ProgramInputs &program, FrameTime at, double fps,
	const std::string &output, const QualityOptions &quality)
{
	for (auto [name, value] : {std::pair{"--width", settings.width}, std::pair{"--height", settings.height}})
		if (value < 1 || value > largestTiledSide)
			throw usageError(std::string(name) + " must be between 1 and " + std::to_string(largestTiledSide)
				+ " (beyond " + std::to_string(largestSide) + ", drawn in tiles), not " + std::to_string(value));
	if (quality.tileSize != 0 && (quality.tileSize < 1 || quality.tileSize > largestSide))
		throw usageError("--tile-size must be between 1 and " + std::to_string(largestSide) + ", not "
			+ std::to_string(quality.tileSize));
	if (quality.quality.active() || !quality.timeline.empty())
		throw usageError("An image drawn in tiles (beyond " + std::to_string(largestSide) + " a side, or --tile-size) "
			"takes no --supersample, --subframes or --timeline: draw it larger instead");
	for (const std::string &video : settings.videos.file)
		if (!video.empty())
			throw usageError("An image drawn in tiles takes no video channel");
	// The other settings are checked as for any image, at a size one draw can have.
	ImageSettings checked = settings;
	checked.width = std::min(settings.width, largestSide);
	checked.height = std::min(settings.height, largestSide);
	validate(common, &checked);
	settings.pngLevel = checked.pngLevel;
	if (output.empty())
		throw usageError(emptyOutputName);
	FrameFileFormat format = checkFrameFileFormat(settings, output);
	std::optional<RawFrames> raw;
	if (output == "-")
		raw.emplace(settings.pixelFormat);
	else
		zel::checkOutputWritable(output);
	prepareProgram(program);
	if (program.feedback)
		throw usageError("The program has buffer or Cube A passes, which are drawn whole every frame, so it cannot be drawn in "
			"tiles: render it at most " + std::to_string(largestSide) + " a side");
	if (readsFragCoordItself(settings, program))
		throw usageError("The program reads gl_FragCoord itself, which in a tile is the tile's own pixel: read "
			"mainImage's fragCoord instead to draw it in tiles");

	const uint32_t width = uint32_t(settings.width), height = uint32_t(settings.height);
	const uint32_t side = uint32_t(quality.tileSize ? quality.tileSize : largestSide);
	const uint32_t tileWidth = std::min(width, side);
	const uint32_t bandHeight = uint32_t(std::clamp<size_t>(largestBand / (size_t(width) * 4), 1, std::min(height, side)));
	std::unique_ptr<RenderSession> session = startSession(common, settings, program);
	RenderSession &renderer = *session;
	std::vector<std::string> inputs = renderer.composition().getPublishedInputPortNames();
	for (std::string_view name : {names::tileX, names::tileY, names::tileWidth, names::tileHeight})
		if (std::find(inputs.begin(), inputs.end(), name) == inputs.end())
			throw usageError("The composition " + renderer.composition().executable() + " cannot draw in tiles (it has "
				"no published input " + std::string(name) + "), so it draws at most " + std::to_string(largestSide)
				+ " a side");

	long frame = at.frame + program.preroll;
	double time = at.time + double(program.preroll) / fps;
	struct Tile {
		uint32_t left, top, wide, high;
	};
	std::vector<Tile> tiles;
	for (uint32_t top = 0; top < height; top += bandHeight)
		for (uint32_t left = 0; left < width; left += tileWidth)
			tiles.push_back({left, top, std::min(tileWidth, width - left), std::min(bandHeight, height - top)});
	bool first = true;
	auto inputsOf = [&](const Tile &tile) {
		FrameInputs inputs{frame, fps, time, {}, {}};
		// fragCoord counts from the lower left: a band from the top is that far from the bottom.
		inputs.changed = {{std::string(names::tileX), std::to_string(tile.left)},
			{std::string(names::tileY), std::to_string(height - tile.top - tile.high)},
			{std::string(names::tileWidth), std::to_string(tile.wide)},
			{std::string(names::tileHeight), std::to_string(tile.high)}};
		if (first && !program.keyPresses.empty())
			inputs.changed.emplace_back(names::pressedKeys, jsonString(shadertoy::pressedKeysAt(program, frame)));
		first = false;
		return inputs;
	};

	std::optional<PngRows> png;
	std::optional<zel::media::ExrBands> exr;
	if (!raw && format == FrameFileFormat::exr)
		exr.emplace(output, width, height, settings.exrType == "float" ? zel::media::ExrType::floating
			: zel::media::ExrType::half, interruptFd());
	else if (!raw)
		png.emplace(output, width, height, settings.bitDepth, settings.pngLevel);
	Frame written;
	RunnerImage &band = written.bytes;
	renderer.start(inputsOf(tiles[0]));
	for (size_t i = 0; i < tiles.size(); ++i) {
		throwIfInterrupted();
		const Tile &tile = tiles[i];
		if (tile.left == 0) {
			band.width = width;
			band.height = tile.high;
			band.rgba.resize(size_t(width) * tile.high * 4);
		}
		renderer.expectImageSize(tile.wide, tile.high);
		std::optional<FrameInputs> next;
		if (i + 1 < tiles.size())
			next = inputsOf(tiles[i + 1]);
		HeldSurface surface = renderer.finish(next ? &*next : nullptr);
		placeTile(surface, band, tile.left);
		surface.release();
		if (tile.left + tile.wide == width) {
			if (raw)
				raw->write(written);
			else if (exr)
				exr->write(band);
			else
				png->write(band);
		}
	}
	{
		std::jthread stopping([&renderer] { renderer.stop(); });
		if (png)
			png->commit();
		if (exr)
			exr->commit();
	}
	std::fprintf(stderr, "zelrun: wrote %s (%u×%u, in %zu tile%s)\n", raw ? "a frame to standard output" : output.c_str(),
		width, height, tiles.size(), tiles.size() == 1 ? "" : "s");
	return 0;
}

}  // namespace zel::run
