// runner/ZelRunnerImage.cc: images through shared-memory surfaces (in the layout the
// composition uses, from platform/ZelSurfaceFormat), and PNG files.
#include "runner/ZelRunnerImage.h"

#include "platform/ZelSurfaceFormat.h"
#include "runner/ZelRunnerError.h"
#include "runner/ZelRunnerFile.h"
#include "runner/ZelRunnerPicture.h"

#include <json-c/json.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel {

namespace {

namespace surface = zel::surface;

// The largest side a composition renders; it keeps a forged header from asking for an
// absurd allocation.
constexpr uint32_t largestSide = 16384;

RunnerError imageError(const std::string &message) { return RunnerError(RunnerError::Kind::image, message); }
RunnerError fileError(const std::string &message) { return RunnerError(RunnerError::Kind::file, message); }

struct JsonPut {
	void operator()(json_object *object) const { json_object_put(object); }
};

// The JSON member as an integer, when it is one (json-c would turn text into 0 silently).
std::optional<int64_t> integerMember(json_object *object, const char *key)
{
	json_object *member = nullptr;
	if (!json_object_object_get_ex(object, key, &member) || !json_object_is_type(member, json_type_int))
		return std::nullopt;
	return json_object_get_int64(member);
}

}  // namespace

namespace {

// One row, pixel by pixel: straight alpha from premultiplied.
void convertRowByPixel(const uint8_t *source, uint8_t *destination, uint32_t width)
{
	for (uint32_t x = 0; x < width; ++x, source += 4, destination += 4) {
		unsigned alpha = source[3];
		// Opaque pixels need no division.
		if (alpha == 255) {
			destination[0] = source[2];
			destination[1] = source[1];
			destination[2] = source[0];
			destination[3] = 255;
			continue;
		}
		if (alpha == 0) {
			std::memset(destination, 0, 4);
			continue;
		}
		auto straight = [alpha](unsigned premultiplied) {
			unsigned value = (premultiplied * 255 + alpha / 2) / alpha;
			return uint8_t(value > 255 ? 255 : value);
		};
		destination[0] = straight(source[2]);
		destination[1] = straight(source[1]);
		destination[2] = straight(source[0]);
		destination[3] = uint8_t(alpha);
	}
}

// BGRA to RGBA swaps two bytes of each 32-bit pixel.
template <typename Pixels>
Pixels swapRedAndBlue(Pixels pixels)
{
	return (pixels & 0xff00ff00u) | ((pixels >> 16) & 0xffu) | ((pixels & 0xffu) << 16);
}

// Four pixels at a time, in a vector register (the compiler's vector extension, so no
// instruction set beyond the baseline is assumed).
using FourPixels = uint32_t __attribute__((vector_size(16)));

// One row as if every pixel were opaque; whether they all were, from the alphas gathered on
// the way.
bool convertRowIfOpaque(const uint8_t *source, uint8_t *destination, uint32_t width)
{
	FourPixels alphas4 = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
	uint32_t x = 0;
	for (; x + 4 <= width; x += 4) {
		FourPixels pixels;
		std::memcpy(&pixels, source + size_t(x) * 4, sizeof pixels);
		alphas4 &= pixels;
		pixels = swapRedAndBlue(pixels);
		std::memcpy(destination + size_t(x) * 4, &pixels, sizeof pixels);
	}
	uint32_t alphas = alphas4[0] & alphas4[1] & alphas4[2] & alphas4[3];
	for (; x < width; ++x) {
		uint32_t pixel;
		std::memcpy(&pixel, source + size_t(x) * 4, 4);
		alphas &= pixel;
		pixel = swapRedAndBlue(pixel);
		std::memcpy(destination + size_t(x) * 4, &pixel, 4);
	}
	return (alphas >> 24) == 0xffu;
}

// Straight float RGBA, top row first, from a surface of premultiplied floats. A pixel with no
// alpha (or none that is a number) has no colour, as in the 8-bit conversion.
void straightFloats(const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t bytesPerRow, std::vector<float> &into)
{
	into.resize(size_t(width) * height * 4);
	for (uint32_t row = 0; row < height; ++row) {
		const uint8_t *sourceRow = pixels + size_t(height - 1 - row) * bytesPerRow;
		float *destination = into.data() + size_t(row) * width * 4;
		// Most renders are opaque throughout: such a row is copied as it is.
		std::memcpy(destination, sourceRow, size_t(width) * 16);
		bool opaque = true;
		for (uint32_t x = 0; x < width; ++x)
			opaque &= destination[size_t(x) * 4 + 3] == 1.0f;
		if (opaque)
			continue;
		for (uint32_t x = 0; x < width; ++x, destination += 4) {
			float pixel[4];
			std::memcpy(pixel, sourceRow + size_t(x) * 16, sizeof pixel);
			float alpha = pixel[3];
			if (alpha == 1.0f)
				std::memcpy(destination, pixel, sizeof pixel);
			else if (alpha > 0.0f) {
				for (int c = 0; c < 3; ++c)
					destination[c] = pixel[c] / alpha;
				destination[3] = alpha;
			} else
				std::memset(destination, 0, 4 * sizeof(float));
		}
	}
}

void convertSurfacePixels(const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t bytesPerRow, RunnerImage &image,
	bool floats = false)
{
	image.width = width;
	image.height = height;
	image.rgba.resize(size_t(width) * height * 4);
	// A surface of floats is rounded to bytes a row at a time, then converted as bytes are.
	std::vector<uint8_t> rounded(floats ? size_t(width) * 4 : 0);
	for (uint32_t row = 0; row < height; ++row) {
		// The surface keeps the bottom row first; a PNG wants the top row first.
		const uint8_t *source = pixels + size_t(height - 1 - row) * bytesPerRow;
		if (floats) {
			bytesFromFloatRow(source, rounded.data(), width);
			source = rounded.data();
		}
		uint8_t *destination = image.rgba.data() + size_t(row) * width * 4;
		// Most images are opaque throughout: a row with any other alpha is done again.
		if (!convertRowIfOpaque(source, destination, width))
			convertRowByPixel(source, destination, width);
	}
}

}  // namespace

void bytesFromFloatRow(const uint8_t *rgba, uint8_t *bgra, uint32_t width)
{
	auto byte = [](float value) {
		// Written so that NaN goes to 0.
		if (!(value > 0.0f))
			return uint8_t(0);
		if (value >= 1.0f)
			return uint8_t(255);
		// Ties to even, as the GPU rounds into an 8-bit target.
		return uint8_t(std::nearbyint(value * 255.0f));
	};
	for (uint32_t x = 0; x < width; ++x, rgba += 16, bgra += 4) {
		// Copied out: a row need not start on a float's alignment.
		float pixel[4];
		std::memcpy(pixel, rgba, sizeof pixel);
		bgra[0] = byte(pixel[2]);
		bgra[1] = byte(pixel[1]);
		bgra[2] = byte(pixel[0]);
		bgra[3] = byte(pixel[3]);
	}
}

RunnerImage imageFromSurfacePixels(const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t bytesPerRow)
{
	RunnerImage image;
	convertSurfacePixels(pixels, width, height, bytesPerRow, image);
	return image;
}

RunnerImage imageFromSurfacePixels(const SurfacePixels &pixels)
{
	return imageFromSurfacePixels(pixels.bgra.data(), pixels.width, pixels.height, pixels.width * 4);
}

void imageFromSurfacePixels(const SurfacePixels &pixels, RunnerImage &into)
{
	convertSurfacePixels(pixels.bgra.data(), pixels.width, pixels.height, pixels.width * 4, into);
}

namespace {

// What keeps the checked object from being the image announced as wide × high, or nothing.
std::string whyNotTheAnnouncedImage(surface::Problem problem, const surface::Header &header, int64_t wide, int64_t high)
{
	switch (problem) {
	case surface::Problem::notAFile: return "is not a regular file";
	case surface::Problem::unreadable: return "is too small to hold an image";
	// A composition runs as its runner's user; a surface of another user is not its image.
	case surface::Problem::anotherUser: return "belongs to another user";
	case surface::Problem::noMagic:
	case surface::Problem::otherFormat: return "is not a surface this runner can read";
	case surface::Problem::shorterThanHeader:
	case surface::Problem::none: break;
	}
	if (header.width != uint64_t(wide) || header.height != uint64_t(high))
		return "is " + std::to_string(header.width) + "×" + std::to_string(header.height) + ", not the "
			+ std::to_string(wide) + "×" + std::to_string(high) + " it was announced as";
	if (problem == surface::Problem::shorterThanHeader)
		return "is shorter than its header says";
	return std::string();
}

}  // namespace

struct SurfaceMappings::State {
	// A runner that holds frames while it writes them reads from as many as four surfaces in
	// turn (two waiting, one being converted, one being read); a few more for margin, since a
	// surface read when its mapping is no longer kept costs a fault on every page.
	static constexpr size_t kept = 6;
	std::mutex mutex;
	// The most recently used last. A HeldSurface shares its mapping, which goes when the last
	// of the two lets go of it.
	std::vector<std::shared_ptr<surface::Mapped>> mappings;

	void clear() { mappings.clear(); }

	// The mapping kept of this very object at this size, moved to the back; null if none.
	std::shared_ptr<surface::Mapped> find(uint32_t identifier, const struct stat &status, size_t size)
	{
		for (size_t i = 0; i < mappings.size(); ++i) {
			const surface::Mapped &mapped = *mappings[i];
			if (mapped.identifier != identifier)
				continue;
			if (mapped.device == status.st_dev && mapped.inode == status.st_ino && mapped.size == size) {
				std::rotate(mappings.begin() + long(i), mappings.begin() + long(i) + 1, mappings.end());
				return mappings.back();
			}
			// The name now stands for another object, or the object changed size.
			mappings.erase(mappings.begin() + long(i));
			return nullptr;
		}
		return nullptr;
	}

	std::shared_ptr<surface::Mapped> keep(const surface::Mapped &mapped)
	{
		if (mappings.size() == kept)
			mappings.erase(mappings.begin());
		mappings.push_back(std::shared_ptr<surface::Mapped>(new surface::Mapped(mapped), [](surface::Mapped *gone) {
			surface::unmap(*gone);
			delete gone;
		}));
		return mappings.back();
	}
};

SurfaceMappings::SurfaceMappings() : state(std::make_unique<State>()) {}
SurfaceMappings::~SurfaceMappings() = default;

void SurfaceMappings::clear()
{
	std::lock_guard lock(state->mutex);
	state->clear();
}

namespace {

// A surface opened, checked and mapped, with its sizes as checked against the object's size
// (whatever the producer writes into its header later).
struct OpenedSurface {
	std::shared_ptr<surface::Mapped> mapping;
	uint32_t width = 0, height = 0, bytesPerRow = 0;
	bool floats = false;
};

// Opens, checks and maps the surface that the interprocess form names. With `kept`, a
// mapping of the same object from an earlier read is used again, and a new one is kept for
// the next.
OpenedSurface openInterprocessSurface(const std::string &json, SurfaceMappings::State *kept)
{
	std::unique_ptr<json_object, JsonPut> parsed(json_tokener_parse(json.c_str()));
	if (!parsed || !json_object_is_type(parsed.get(), json_type_object))
		throw imageError("The composition's image is not in the interprocess form: " + json);
	std::optional<int64_t> id = integerMember(parsed.get(), "ioSurface");
	std::optional<int64_t> wide = integerMember(parsed.get(), "pixelsWide");
	std::optional<int64_t> high = integerMember(parsed.get(), "pixelsHigh");
	if (!id || !wide || !high || *id <= 0 || *id > UINT32_MAX || *wide <= 0 || *wide > largestSide || *high <= 0
		|| *high > largestSide)
		throw imageError("The composition's image is not in the interprocess form: " + json);

	std::string name = surface::objectName(uint32_t(*id));
	auto refused = [&](const std::string &why) {
		return imageError("The composition's image (shared memory " + name + ") " + why);
	};
	// Read-write: signalling the surface is a write into its header.
	int fd = surface::openObject(uint32_t(*id), O_RDWR);
	if (fd < 0)
		throw refused(std::string("cannot be opened: ") + std::strerror(errno));
	surface::Header header{};
	size_t size = 0;
	std::string why = whyNotTheAnnouncedImage(surface::inspect(fd, header, size), header, *wide, *high);
	if (!why.empty()) {
		close(fd);
		throw refused(why);
	}
	OpenedSurface opened;
	opened.width = header.width;
	opened.height = header.height;
	opened.bytesPerRow = header.bytesPerRow;
	opened.floats = header.pixelFormat == surface::formatRgbaFloat;
	// Without mappings to keep, the one made here goes with `once`.
	SurfaceMappings::State once;
	SurfaceMappings::State &mappings = kept ? *kept : once;
	std::lock_guard lock(mappings.mutex);
	struct stat status{};
	if (fstat(fd, &status) == 0 && (opened.mapping = mappings.find(uint32_t(*id), status, size)))
		close(fd);
	else {
		std::optional<surface::Mapped> mapped = surface::map(uint32_t(*id), fd, size);
		if (!mapped)
			throw refused(std::string("cannot be mapped: ") + std::strerror(errno));
		opened.mapping = mappings.keep(*mapped);
	}
	return opened;
}

// Hands the pixels of the surface that the interprocess form names to `use`, then signals
// the surface, so its producer may reuse it once `use` is done.
template <typename Use>
void withInterprocessSurface(const std::string &json, Use use, SurfaceMappings::State *kept = nullptr)
{
	OpenedSurface opened = openInterprocessSurface(json, kept);
	use(opened.mapping->pixels(), opened.width, opened.height, opened.bytesPerRow, opened.floats);
	// The pixels are copied, so the producer may reuse the surface from here on.
	surface::signal(opened.mapping->header());
}

}  // namespace

HeldSurface::HeldSurface(HeldSurface &&other) noexcept = default;

HeldSurface &HeldSurface::operator=(HeldSurface &&other) noexcept
{
	if (this != &other) {
		release();
		mapping = std::move(other.mapping);
		surfaceWidth = other.surfaceWidth;
		surfaceHeight = other.surfaceHeight;
		surfaceBytesPerRow = other.surfaceBytesPerRow;
		floats = other.floats;
		markToCome = other.markToCome;
		waitForPixels = std::move(other.waitForPixels);
	}
	return *this;
}

HeldSurface::~HeldSurface() { release(); }

const uint8_t *HeldSurface::pixels() const
{
	if (!mapping)
		return nullptr;
	if (markToCome && waitForPixels) {
		(*waitForPixels)(mapping->header(), markToCome);
		markToCome = 0;
	}
	return mapping->pixels();
}

void HeldSurface::pixelsToCome(uint32_t mark, std::shared_ptr<const PixelsWait> wait)
{
	markToCome = mark;
	waitForPixels = std::move(wait);
}

void HeldSurface::release()
{
	if (mapping)
		surface::signal(mapping->header());
	mapping.reset();
}

HeldSurface holdInterprocessSurface(const std::string &json, SurfaceMappings &mappings)
{
	OpenedSurface opened = openInterprocessSurface(json, mappings.state.get());
	HeldSurface held;
	held.mapping = std::move(opened.mapping);
	held.surfaceWidth = opened.width;
	held.surfaceHeight = opened.height;
	held.surfaceBytesPerRow = opened.bytesPerRow;
	held.floats = opened.floats;
	return held;
}

void imageFromSurfacePixels(const HeldSurface &surface, RunnerImage &into, std::vector<float> *floats)
{
	convertSurfacePixels(surface.pixels(), surface.width(), surface.height(), surface.bytesPerRow(), into,
		surface.isFloat());
	if (floats)
		floatsFromSurfacePixels(surface, *floats);
}

void floatsFromSurfacePixels(const HeldSurface &surface, std::vector<float> &into)
{
	if (surface.isFloat())
		straightFloats(surface.pixels(), surface.width(), surface.height(), surface.bytesPerRow(), into);
	else
		into.clear();
}

RunnerImage readInterprocessImage(const std::string &json)
{
	RunnerImage image;
	withInterprocessSurface(json, [&](const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t bytesPerRow,
		bool floats) { convertSurfacePixels(pixels, width, height, bytesPerRow, image, floats); });
	return image;
}

SurfacePixels readInterprocessSurface(const std::string &json)
{
	SurfacePixels copy;
	readInterprocessSurface(json, copy);
	return copy;
}

namespace {

void copySurface(const std::string &json, SurfacePixels &copy, SurfaceMappings::State *kept)
{
	withInterprocessSurface(json, [&](const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t bytesPerRow,
		bool floats) {
		copy.width = width;
		copy.height = height;
		size_t rowBytes = size_t(width) * 4;
		copy.bgra.resize(rowBytes * height);
		if (floats)
			for (uint32_t row = 0; row < height; ++row)
				bytesFromFloatRow(pixels + size_t(row) * bytesPerRow, copy.bgra.data() + row * rowBytes, width);
		else if (bytesPerRow == rowBytes)
			std::memcpy(copy.bgra.data(), pixels, copy.bgra.size());
		else
			for (uint32_t row = 0; row < height; ++row)
				std::memcpy(copy.bgra.data() + row * rowBytes, pixels + size_t(row) * bytesPerRow, rowBytes);
	}, kept);
}

}  // namespace

void readInterprocessSurface(const std::string &json, SurfacePixels &copy)
{
	copySurface(json, copy, nullptr);
}

void readInterprocessSurface(const std::string &json, SurfacePixels &into, SurfaceMappings &mappings)
{
	copySurface(json, into, mappings.state.get());
}

// Made, mapped and named until this goes.
struct RunnerSurface::State {
	surface::Mapped mapped;
	~State()
	{
		surface::unlink(mapped.identifier);
		surface::unmap(mapped);
	}
};

RunnerSurface::RunnerSurface(std::unique_ptr<State> made) : state(std::move(made))
{
	std::unique_ptr<json_object, JsonPut> form(json_object_new_object());
	json_object_object_add(form.get(), "ioSurface", json_object_new_int64(state->mapped.identifier));
	json_object_object_add(form.get(), "pixelsWide", json_object_new_int64(state->mapped.header()->width));
	json_object_object_add(form.get(), "pixelsHigh", json_object_new_int64(state->mapped.header()->height));
	json_object_object_add(form.get(), "scaleFactor", json_object_new_double(1.0));
	interprocessJson = json_object_to_json_string_ext(form.get(), JSON_C_TO_STRING_PLAIN);
}

RunnerSurface::RunnerSurface(RunnerSurface &&other) noexcept = default;
RunnerSurface &RunnerSurface::operator=(RunnerSurface &&other) noexcept = default;
RunnerSurface::~RunnerSurface() = default;

uint32_t RunnerSurface::identifier() const
{
	return state ? state->mapped.identifier : 0;
}

uint32_t RunnerSurface::signalCount() const
{
	return state ? surface::signalCount(state->mapped.header()) : 0;
}

RunnerSurface makeInterprocessImage(const RunnerImage &image, bool premultiply)
{
	// A cube map's six faces of up to 8192 stand 49152 rows high; a volume's rows are storage.
	const uint32_t tallest = image.texels.empty() ? largestSide : 6 * 8192;
	if (image.width == 0 || image.height == 0 || image.width > largestSide || image.height > tallest)
		throw imageError("Cannot hand over a " + std::to_string(image.width) + "×" + std::to_string(image.height)
			+ " image: each side must be between 1 and " + std::to_string(largestSide));
	if (image.rgba.size() != size_t(image.width) * image.height * 4)
		throw imageError("Cannot hand over a " + std::to_string(image.width) + "×" + std::to_string(image.height)
			+ " image with " + std::to_string(image.rgba.size()) + " bytes of pixels");
	std::string error;
	std::optional<surface::Mapped> mapped = surface::create(image.width, image.height, error);
	if (!mapped)
		throw imageError("Cannot hand over the image: " + error);
	auto state = std::make_unique<RunnerSurface::State>();
	state->mapped = *mapped;
	// From here the surface goes away with `made`, also when this throws.
	RunnerSurface made(std::move(state));
	if (!image.texels.empty()) {
		// A cube map's or a volume's bytes, as they are; its form names the surface.
		std::memcpy(mapped->pixels(), image.rgba.data(), image.rgba.size());
		std::unique_ptr<json_object, JsonPut> form(json_tokener_parse(image.texels.c_str()));
		if (!json_object_is_type(form.get(), json_type_object))
			throw imageError("Cannot hand over the texels: their form is not a JSON object");
		json_object_object_add(form.get(), "ioSurface", json_object_new_int64(mapped->identifier));
		made.interprocessJson = json_object_to_json_string_ext(form.get(), JSON_C_TO_STRING_PLAIN);
		return made;
	}

	uint32_t bytesPerRow = mapped->header()->bytesPerRow;
	for (uint32_t row = 0; row < image.height; ++row) {
		// A surface keeps the bottom row first, in BGRA order, premultiplied unless asked not
		// to be (scaling by 255 of 255 leaves a value as it is).
		const uint8_t *source = image.rgba.data() + size_t(image.height - 1 - row) * image.width * 4;
		uint8_t *destination = mapped->pixels() + size_t(row) * bytesPerRow;
		for (uint32_t x = 0; x < image.width; ++x, source += 4, destination += 4) {
			unsigned alpha = premultiply ? source[3] : 255;
			auto premultiplied = [alpha](unsigned straight) { return uint8_t((straight * alpha + 127) / 255); };
			destination[0] = premultiplied(source[2]);
			destination[1] = premultiplied(source[1]);
			destination[2] = premultiplied(source[0]);
			destination[3] = source[3];
		}
	}
	return made;
}

namespace {

struct PngState {
	char message[256] = "";
	OutputFile *file = nullptr;
	// A failed write, thrown again once libpng has unwound.
	std::exception_ptr writeFailure;
};

void pngFailed(png_structp png, png_const_charp message)
{
	auto *state = static_cast<PngState *>(png_get_error_ptr(png));
	std::snprintf(state->message, sizeof state->message, "%s", message);
	png_longjmp(png, 1);
}

void pngWarned(png_structp, png_const_charp) {}

void pngWrite(png_structp png, png_bytep bytes, png_size_t size)
{
	auto *state = static_cast<PngState *>(png_get_error_ptr(png));
	try {
		state->file->write(bytes, size);
	} catch (...) {
		// No exception may cross libpng's C frames: it leaves by longjmp instead.
		state->writeFailure = std::current_exception();
		png_error(png, "write failed");
	}
}

void pngFlush(png_structp) {}

// Encodes the image into `state.file`. False with the reason in `state` when libpng or a
// write failed. No C++ object lives across the setjmp: libpng leaves by longjmp.
bool encodePng(const RunnerImage &image, int level, PngState &state)
{
	png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngFailed, pngWarned);
	if (!png) {
		std::snprintf(state.message, sizeof state.message, "out of memory");
		return false;
	}
	png_infop info = png_create_info_struct(png);
	if (!info || setjmp(png_jmpbuf(png))) {
		png_destroy_write_struct(&png, &info);
		if (!state.message[0])
			std::snprintf(state.message, sizeof state.message, "out of memory");
		return false;
	}
	png_set_write_fn(png, &state, pngWrite, pngFlush);
	png_set_compression_level(png, level);
	png_set_filter(png, PNG_FILTER_TYPE_BASE, level == 0 ? PNG_FILTER_NONE : level <= 2 ? PNG_FILTER_SUB : PNG_ALL_FILTERS);
	png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
		PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	// sRGB-encoded values, said as the quick encoder says it.
	png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
	png_write_info(png, info);
	for (uint32_t row = 0; row < image.height; ++row)
		png_write_row(png, image.rgba.data() + size_t(row) * image.width * 4);
	png_write_end(png, info);
	png_destroy_write_struct(&png, &info);
	return true;
}

}  // namespace

void writePng(const RunnerImage &image, const std::string &path, int compressionLevel, int interruptFd,
	QuickPngEncoder *encoder)
{
	if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t(image.width) * image.height * 4)
		throw fileError("Cannot write " + path + ": the image is empty");
	if (compressionLevel < 0 || compressionLevel > 9)
		throw fileError("Cannot write " + path + ": the compression level must be 0 to 9, not "
			+ std::to_string(compressionLevel));
	// Written beside the target under a fresh name and renamed over it, so a failure never
	// leaves half a file (pipes and devices are written in place).
	OutputFile file(path, interruptFd);
	if (compressionLevel == 1 || compressionLevel == 2) {
		QuickPngEncoder once;
		QuickPngEncoder::Bytes bytes = (encoder ? encoder : &once)->encode(image, compressionLevel);
		file.write(bytes.data, bytes.size);
		file.commit();
		return;
	}
	PngState state;
	state.file = &file;
	if (!encodePng(image, compressionLevel, state)) {
		if (state.writeFailure)
			std::rethrow_exception(state.writeFailure);
		throw fileError("Cannot write " + path + ": " + state.message);
	}
	file.commit();
}

}  // namespace zel
