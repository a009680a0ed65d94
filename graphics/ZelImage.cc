// graphics/ZelImage.cc
#include "graphics/ZelImage.h"

#include "platform/ZelDispatch.h"
#include "platform/ZelGlPool.h"
#include "platform/ZelHeap.h"
#include "platform/ZelLog.h"
#include "graphics/ZelImageGl.h"
#include "graphics/ZelImageTexels.h"
#include "graphics/ZelImageRenderer.h"
#include "values/ZelListImpl.h"
#include "graphics/ZelShader.h"

#include <json-c/json.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

// Makes images around GL textures, reads their pixels back, compares them and passes them between
// processes. The makers end in makeRecord, which adds the record to the set of live images and
// registers ZelImage_free as its destructor; the texture itself is counted separately by the
// texture pool's retain and release. Pixels held in memory are created on first need, kept in a
// table by GL format name, and guarded by one serial queue per image. GL work runs in
// ZelGlContext_perform blocks, except where a caller passes its own context. Across processes an
// image travels as JSON naming a shared surface; within one it is just a pointer, checked against
// the live set.
static_assert(offsetof(ZelImageData, glTextureName) == offsetof(ZelGlTextureRecord, glTextureName));
// ZelImage_makeClientOwned casts a callback written for a ZelImage to the texture record's
// callback type. A callback such as ZelImage_deleteImage must therefore find the fields it reads
// at the same offsets in both structs; moving one of them in a single struct stops the build here.
static_assert(offsetof(ZelImageData, glInternalFormat) == offsetof(ZelGlTextureRecord, glInternalFormat));
static_assert(offsetof(ZelImageData, glTextureTarget) == offsetof(ZelGlTextureRecord, glTextureTarget));
static_assert(offsetof(ZelImageData, pixelsWide) == offsetof(ZelGlTextureRecord, pixelsWide));
static_assert(offsetof(ZelImageData, pixelsHigh) == offsetof(ZelGlTextureRecord, pixelsHigh));
static_assert(offsetof(ZelImageData, scaleFactor) == offsetof(ZelGlTextureRecord, scaleFactor));
static_assert(offsetof(ZelImageData, freeCallbackContext) == offsetof(ZelGlTextureRecord, freeCallbackContext));

const char *const ZelImage__moduleDetails =
	"{ \"title\" : \"Image\", \"description\" : \"An image residing in GPU memory (GL Texture Object).\", "
	"\"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"ZelColor\", \"ZelImageColorDepth\", "
	"\"ZelImageWrapMode\", \"ZelText\" ] }";

// The pixels an image holds in memory, at most one buffer per format. It is made by
// ensureCpuState, touched on the image's serial queue after that, and deleted by ZelImage_free.
struct ZelImageCpuData
{
	struct Buffer
	{
		// Either the caller's own pixels from ZelImage_makeFromBuffer, or a malloc'd read-back,
		// which is why the matching way to free them is kept beside the pointer.
		void *pixels;
		ZelImage_freeBufferCallback free;
	};
	// The key is the GL constant's name as glName gives it, so writers and readers must both go
	// through glName to meet at the same entry.
	std::map<std::string, Buffer> buffers;
};

namespace {

// The pools take sizes as 16-bit values.
constexpr uint64_t maxPixels = 65535;

// The images this process made and has not yet freed: an in-process pointer form is only
// believed when it names one of them, so a forged or stale number reads as no image.
struct LiveSet
{
	std::mutex lock;
	std::unordered_set<const void *> members;
};

// Allocated on first use and never deleted, so it still exists when an image is freed during
// static destruction at exit. The members may be touched only with the lock held.
LiveSet &liveImages()
{
	static auto *set = new LiveSet;
	return *set;
}

// ZelGl_stringForConstant hands over a heap string; it is copied and freed here so that callers
// can use the name as a temporary in a log call or as a map key.
std::string glName(uint32_t constant)
{
	char *name = ZelGl_stringForConstant(constant);
	std::string text = name;
	free(name);
	return text;
}

// Allocates the record that the makers share and assumes a 2D texture; a maker for another target
// changes that afterwards. It does not retain the texture: the caller does so next, with or
// without a free callback, and ZelImage_free makes the matching release.
ZelImage makeRecord(uint32_t textureName, uint32_t internalFormat, uint64_t pixelsWide, uint64_t pixelsHigh)
{
	// The zeroed memory matters: cpuQueueInitialized must start at 0 for ensureCpuState and
	// ZelImage_free to know that there is no queue and no buffer table yet. It also has to come
	// from the C allocator, since ZelImage_free ends with free().
	auto *image = static_cast<ZelImage>(calloc(1, sizeof(ZelImageData)));
	image->glTextureName = textureName;
	image->glInternalFormat = internalFormat;
	image->glTextureTarget = GL_TEXTURE_2D;
	image->pixelsWide = pixelsWide;
	image->pixelsHigh = pixelsHigh;
	image->scaleFactor = 1;
	ZelRegister(image, ZelImage_free);
	{
		LiveSet &live = liveImages();
		std::lock_guard<std::mutex> guard(live.lock);
		live.members.insert(image);
	}
	return image;
}

// One lock for all images, taken only while an image's memory state is first set up; later calls
// return at the atomic check before reaching it.
std::mutex &cpuStateLock()
{
	static auto *lock = new std::mutex;
	return *lock;
}

// Once per image: the queue that serialises read-back and the table of buffers.
void ensureCpuState(ZelImage image)
{
	// Double-checked: the acquire load pairs with the release store below, so a thread that sees 1
	// also sees the finished queue and table. The second load can be relaxed because the mutex
	// already orders it after any other thread's setup.
	std::atomic_ref<int32_t> initialized(image->cpuQueueInitialized);
	if (initialized.load(std::memory_order_acquire))
		return;
	std::lock_guard<std::mutex> guard(cpuStateLock());
	if (initialized.load(std::memory_order_relaxed))
		return;
	image->cpuQueue = ZelDispatchQueue_make("org.zel.image.cpu", ZelDispatchQueueAttribute_serial);
	image->cpuData = new ZelImageCpuData;
	// Must stay last. Stored any earlier, another thread could pass the first check and use a null
	// queue or table.
	initialized.store(1, std::memory_order_release);
}

// Lets ZelImage_free ask whether there is memory state to tear down without creating it, as
// ensureCpuState would.
bool cpuStateInitialized(ZelImage image)
{
	return std::atomic_ref<int32_t>(image->cpuQueueInitialized).load(std::memory_order_acquire) != 0;
}

// How glGetTexImage is to be asked for a requested format: the sizes decide how much
// ZelImage_getBuffer allocates, so they must agree with the type and format given to GL, or GL
// would write past the buffer.
struct ReadFormat
{
	uint32_t channels;
	uint32_t bytesPerChannel;
	GLenum type;
	GLenum format;
};

// The 16-bit and 32-bit four-channel requests come back in B, G, R, A order although their
// constants say RGBA; among the four-channel requests only GL_RGBA itself puts red first. For an
// unlisted format it returns false and leaves `read` unset.
bool readFormatFor(uint32_t requested, ReadFormat &read)
{
	switch (requested) {
	case GL_LUMINANCE: read = {1, 1, GL_UNSIGNED_BYTE, GL_LUMINANCE}; return true;
	case GL_R16: read = {1, 2, GL_UNSIGNED_SHORT, GL_RED}; return true;
	case GL_DEPTH_COMPONENT16: read = {1, 2, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT}; return true;
	case GL_LUMINANCE_ALPHA: read = {2, 1, GL_UNSIGNED_BYTE, GL_LUMINANCE_ALPHA}; return true;
	case GL_RGBA:
	case GL_BGRA: read = {4, 1, GL_UNSIGNED_BYTE, requested}; return true;
	case GL_RGBA16I_EXT: read = {4, 2, GL_UNSIGNED_SHORT, GL_BGRA}; return true;
	case GL_RGBA16F_ARB: read = {4, 2, GL_HALF_FLOAT_ARB, GL_BGRA}; return true;
	case GL_RGBA32F_ARB: read = {4, 4, GL_FLOAT, GL_BGRA}; return true;
	default: return false;
	}
}

// Images whose texture holds one value a pixel (and perhaps alpha). GL reads such a texture
// back into red alone; a grey image reads back grey, with the value in B, G and R.
bool holdsGreyValues(uint32_t internalFormat)
{
	switch (internalFormat) {
	case GL_LUMINANCE:
	case GL_LUMINANCE8:
	case GL_LUMINANCE16F_ARB:
	case GL_LUMINANCE32F_ARB:
	case GL_LUMINANCE_ALPHA:
	case GL_LUMINANCE8_ALPHA8:
	case GL_LUMINANCE_ALPHA16F_ARB:
	case GL_LUMINANCE_ALPHA32F_ARB:
	case GL_RED:
	case GL_R16:
		return true;
	default:
		return false;
	}
}

// Copies the red channel of four-channel pixels into the other two colour channels; `red` is
// its index (0 in RGBA, 2 in BGRA).
void spreadRed(unsigned char *pixels, size_t pixelCount, uint32_t bytesPerChannel, uint32_t red)
{
	// The two colour channels that are not red: 1 and 2 when red is 0, 0 and 1 when red is 2.
	// Channel 3, alpha, is in neither list and keeps its value.
	uint32_t others[2] = {red == 0 ? 1u : 0u, red == 0 ? 2u : 1u};
	size_t pixelBytes = 4 * bytesPerChannel;
	for (size_t i = 0; i < pixelCount; ++i) {
		unsigned char *pixel = pixels + i * pixelBytes;
		for (uint32_t other : others)
			memcpy(pixel + other * bytesPerChannel, pixel + red * bytesPerChannel, bytesPerChannel);
	}
}

// YCbCr 4:2:2 as GL_UNSIGNED_SHORT_8_8_APPLE lays it out on a little-endian machine: each pair
// of pixels is the bytes Cb, Y0, Cr, Y1 ('2vuy'). Mesa has no such textures, so the buffer
// goes up as the RGB it stands for: ITU-R BT.601, video range (Y 16–235, Cb and Cr 16–240),
// as the format's drivers convert it. A last pixel without a partner has neutral red chroma.
std::vector<uint8_t> rgbFromYCbCr422(const uint8_t *pixels, uint64_t width, uint64_t height, uint64_t bytesPerRow)
{
	std::vector<uint8_t> rgb(width * height * 3);
	// Adding 0.5 before the cast rounds to nearest, and clamping keeps the cast in range. For
	// white, Y = 235 gives 1.164 × 219 = 254.9, which becomes 255; black, Y = 16, gives 0.
	auto clampByte = [](double value) { return static_cast<uint8_t>(std::clamp(value + 0.5, 0.0, 255.0)); };
	for (uint64_t row = 0; row < height; ++row) {
		const uint8_t *source = pixels + row * bytesPerRow;
		uint8_t *out = rgb.data() + row * width * 3;
		for (uint64_t column = 0; column < width; ++column) {
			// Clears the lowest bit to find the pair's first pixel, whose bytes hold the chroma
			// both share. Column 3 has pair 2, so it takes Cb from byte 4, Cr from byte 6 and its
			// own Y from byte 7.
			uint64_t pair = column & ~uint64_t(1);
			double y = 1.164 * (source[column * 2 + 1] - 16);
			double cb = source[pair * 2] - 128.0;
			// In a row of 3 pixels (6 bytes), column 2 has no partner and its Cr would be at byte
			// 6, past the row's end. The check avoids that read, which for the last row of a
			// tightly packed buffer would leave the buffer.
			double cr = pair + 1 < width ? source[pair * 2 + 2] - 128.0 : 0.0;
			out[column * 3 + 0] = clampByte(y + 1.596 * cr);
			out[column * 3 + 1] = clampByte(y - 0.813 * cr - 0.391 * cb);
			out[column * 3 + 2] = clampByte(y + 2.018 * cb);
		}
	}
	return rgb;
}

// Accepts whole numbers from 1 to 65535 and leaves `size` untouched otherwise. The upper limit is
// what makes the later casts to uint16_t lossless: 65537 would otherwise turn into 1.
bool readJsonSize(json_object *js, const char *key, uint64_t &size)
{
	json_object *value = nullptr;
	if (!json_object_object_get_ex(js, key, &value) || !json_object_is_type(value, json_type_int))
		return false;
	int64_t number = json_object_get_int64(value);
	if (number <= 0 || static_cast<uint64_t>(number) > maxPixels)
		return false;
	size = static_cast<uint64_t>(number);
	return true;
}

// Identifiers are unsigned 32-bit; a writer that used a signed 32-bit integer gives the same
// bits back.
bool readSurfaceIdentifier(json_object *js, uint32_t &identifier)
{
	json_object *value = nullptr;
	if (!json_object_object_get_ex(js, "ioSurface", &value) || !json_object_is_type(value, json_type_int))
		return false;
	int64_t number = json_object_get_int64(value);
	if (number < INT32_MIN || number > UINT32_MAX)
		return false;
	// The cast wraps modulo 2^32, so -1 from a signed writer becomes 4294967295. Zero is refused
	// because the code uses 0 to mean no surface.
	identifier = static_cast<uint32_t>(number);
	return identifier != 0;
}

// Picks the sampler that fits the texture's target. Targets other than 2D and rectangle, such as a
// cube map, are logged and give null, which callers must check before rendering.
ZelShader alphaPassthroughShader(ZelImage image, bool flip)
{
	if (image->glTextureTarget == GL_TEXTURE_2D)
		return ZelShader_makeUnlitAlphaPassthruImageShader(image, flip);
	if (image->glTextureTarget == GL_TEXTURE_RECTANGLE_EXT)
		return ZelShader_makeGlTextureRectangleAlphaPassthruShader(image, flip);
	ZEL_LOG("Error: Unknown glTextureTarget %s", glName(static_cast<uint32_t>(image->glTextureTarget)).c_str());
	return nullptr;
}

// Binds the surface's pixels to the texture bound to GL_TEXTURE_RECTANGLE_EXT. False (logged,
// and the surface released) when they don't fit.
bool bindSurface(ZelGlContext context, ZelIoSurface surface, uint64_t pixelsWide, uint64_t pixelsHigh)
{
	std::string error = ZelGlContext_texImageIoSurface2D(context, GL_TEXTURE_RECTANGLE_EXT, GL_RGBA,
		static_cast<uint16_t>(pixelsWide), static_cast<uint16_t>(pixelsHigh), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
		surface, 0);
	if (error.empty())
		return true;
	ZEL_LOG("Error in CGLTexImageIOSurface2D(): %s", error.c_str());
	return false;
}

// The copy that an import makes goes straight from the surface into a pooled texture: the
// surface holds premultiplied 8-bit BGRA (or float RGBA, into a float texture) with the
// bottom row first, as such a texture does.
ZelImage importSurface(uint32_t identifier, uint64_t pixelsWide, uint64_t pixelsHigh)
{
	// Stays 0 on every path that fails inside the block, and is the one sign of failure tested
	// after it. The block has finished by then, so its captured variables can be read.
	GLuint texture = 0;
	uint32_t internalFormat = GL_RGBA;
	ZelGlContext_perform([&](ZelGlContext context) {
		ZelIoSurface surface = ZelIoSurface_lookup(identifier);
		if (!surface) {
			ZEL_LOG("Error: IOSurfaceLookup(%d) failed.", identifier);
			return;
		}
		uint16_t width = static_cast<uint16_t>(pixelsWide), height = static_cast<uint16_t>(pixelsHigh);
		// Float surfaces go into a 32-bit float texture, others into an 8-bit one. The choice is
		// kept outside the block because ZelImage_make must record the format the pool was asked
		// for: the texture is later released under it.
		internalFormat = ZelIoSurface_getPixelFormat(surface) == zel::surface::formatRgbaFloat ? GL_RGBA32F_ARB : GL_RGBA;
		// Checked before a texture is made: the size comes from the sender, and a texture of a
		// size that no surface holds may take gigabytes.
		if (ZelIoSurface_getWidth(surface) != width || ZelIoSurface_getHeight(surface) != height)
			ZEL_LOG("Error in CGLTexImageIOSurface2D(): the size %ux%u differs from the surface's %ux%u", width, height,
				ZelIoSurface_getWidth(surface), ZelIoSurface_getHeight(surface));
		else
			texture = ZelGlTexturePool_use(context, internalFormat, width, height, GL_BGRA);
		if (texture) {
			// The binding found here is put back after the copy, so an import in the middle of
			// other drawing does not change what that drawing samples.
			GLint previous = 0;
			glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
			glBindTexture(GL_TEXTURE_2D, texture);
			std::string error = ZelGlContext_texSubImageIoSurface2D(context, GL_TEXTURE_2D, width, height, surface);
			glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
			if (!error.empty()) {
				ZEL_LOG("Error in CGLTexImageIOSurface2D(): %s", error.c_str());
				// Back to the pool, unused.
				ZelGlTexture_retain(texture, nullptr, nullptr);
				ZelGlTexture_release(internalFormat, width, height, texture, GL_TEXTURE_2D);
				texture = 0;
			}
			glFlush();
		}
		// The pixels are copied: the surface goes back to its producer right away.
		ZelIoSurfacePool_signal(surface);
		ZelIoSurface_release(surface);
	});
	if (!texture)
		return nullptr;
	return ZelImage_make(texture, internalFormat, pixelsWide, pixelsHigh);
}

// The surface format an image's pixels can be read straight into, instead of being drawn
// there first, or 0 when they need the draw to convert them (one- or two-channel images).
// Premultiplied 8-bit colour goes into an 8-bit surface (one without alpha reads back
// opaque); colour rendered at 16 or 32 bits a channel goes into a float surface, so that
// whoever reads it gets the values the GPU held, not the 256 steps of a byte (a half float
// is exact as a float).
uint32_t straightSurfaceFormat(ZelImage image)
{
	// The rectangle and 2D targets are the two that readIntoSurface knows how to bind. Anything
	// else returns 0, which sends ZelImage_getInterprocessJson to the drawing path.
	if (image->glTextureTarget != GL_TEXTURE_2D && image->glTextureTarget != GL_TEXTURE_RECTANGLE_EXT)
		return 0;
	switch (image->glInternalFormat) {
	case GL_RGBA:
	case GL_RGBA8:
	case GL_BGRA:
	case GL_RGB:
	case GL_RGB8:
		return zel::surface::formatBgra;
	case GL_RGBA16F_ARB:
	case GL_RGBA32F_ARB:
	case GL_RGB16F_ARB:
	case GL_RGB32F_ARB:
		return zel::surface::formatRgbaFloat;
	default:
		return 0;
	}
}

// Inside a perform block: reads the image's pixels into the surface, in the surface's format;
// false when GL could not.
bool readIntoSurface(ZelImage image, ZelIoSurface surface)
{
	GLenum target = static_cast<GLenum>(image->glTextureTarget);
	GLenum binding = target == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_RECTANGLE_ARB;
	bool floats = ZelIoSurface_getPixelFormat(surface) == zel::surface::formatRgbaFloat;
	// Four 32-bit floats, or four bytes.
	uint32_t pixelBytes = floats ? 16 : 4;
	GLint previous = 0;
	glGetIntegerv(binding, &previous);
	// Drops errors left by earlier GL calls; otherwise the check at the end would blame this read
	// for them and discard good pixels.
	zel::gl::clearErrors();
	glBindTexture(target, image->glTextureName);
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	// A surface's rows may be longer than the image's, and GL counts the row length in pixels. A
	// 100-pixel BGRA image in a surface of 448 bytes per row gets 448 / 4 = 112, so GL skips 12
	// pixels after each row.
	glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(ZelIoSurface_getBytesPerRow(surface) / pixelBytes));
	if (floats)
		glGetTexImage(target, 0, GL_RGBA, GL_FLOAT, ZelIoSurface_getPixels(surface));
	else
		glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, ZelIoSurface_getPixels(surface));
	// Pack state belongs to the context and outlives this call. ZelImage_getBuffer does not set a
	// row length, so a value left here would spread its rows past the size it allocated.
	glPixelStorei(GL_PACK_ROW_LENGTH, 0);
	glBindTexture(target, static_cast<GLuint>(previous));
	return ZEL_GL_CHECK("glGetTexImage into a surface") == GL_NO_ERROR;
}

// Inside a perform block. The surface's identifier, or 0 when GL could not read the texture.
uint32_t exportByReading(ZelGlContext context, ZelImage image, uint32_t format)
{
	uint16_t width = static_cast<uint16_t>(image->pixelsWide), height = static_cast<uint16_t>(image->pixelsHigh);
	ZelIoSurface surface = ZelIoSurfacePool_useWithFormat(context, width, height, format);
	if (!surface)
		return 0;
	if (!readIntoSurface(image, surface)) {
		// A surface that was never announced goes back by the plain route; the written route below
		// is for one a consumer will be told about.
		ZelIoSurfacePool_disuse(surface);
		return 0;
	}
	// Taken while the surface is still in use here: after the hand-back it belongs to the pool
	// again and may not be touched.
	uint32_t identifier = ZelIoSurfacePool_getId(surface);
	ZelIoSurfacePool_disuseWritten(surface);
	return identifier;
}

const char *describeInternalFormat(uint32_t format)
{
	switch (format) {
	case GL_DEPTH_COMPONENT: return "intensity, stored as 16-bit signed float (GL_DEPTH_COMPONENT)";
	case GL_RGB: return "RGB, each channel stored as 8-bit unsigned integer (GL_RGB)";
	case GL_RGBA: return "RGBA, each channel stored as 8-bit unsigned integer (GL_RGBA)";
	case GL_LUMINANCE8: return "intensity, stored as 8-bit unsigned integer (GL_LUMINANCE8)";
	case GL_LUMINANCE8_ALPHA8: return "intensity+alpha, each channel stored as 8-bit unsigned integer (GL_LUMINANCE8_ALPHA8)";
	case GL_RGBA32F_ARB: return "RGBA, each channel stored as 32-bit signed float (GL_RGBA32F_ARB)";
	case GL_RGB32F_ARB: return "RGB, each channel stored as 32-bit signed float (GL_RGB32F_ARB)";
	case GL_LUMINANCE32F_ARB: return "intensity, stored as 32-bit signed float (GL_LUMINANCE32F_ARB)";
	case GL_LUMINANCE_ALPHA32F_ARB: return "intensity+alpha, each channel stored as 32-bit signed float (GL_LUMINANCE_ALPHA32F_ARB)";
	case GL_RGBA16F_ARB: return "RGBA, each channel stored as 16-bit signed float (GL_RGBA16F_ARB)";
	case GL_RGB16F_ARB: return "RGB, each channel stored as 16-bit signed float (GL_RGB16F_ARB)";
	case GL_LUMINANCE16F_ARB: return "intensity, stored as 16-bit signed float (GL_LUMINANCE16F_ARB)";
	case GL_LUMINANCE_ALPHA16F_ARB: return "intensity+alpha, each channel stored as 16-bit signed float (GL_LUMINANCE_ALPHA16F_ARB)";
	default: return nullptr;
	}
}

// The buffers are in B, G, R, A order, so index 2 is printed first to show RGBA. Pixel 205 of an
// image 100 wide is reported as (5,2), counting rows from the start of the buffer.
void logDifference(const unsigned char *a, const unsigned char *b, uint64_t pixel, uint64_t width)
{
	if (!ZelIsDebugEnabled())
		return;
	ZEL_LOG("Difference found at pixel coordinate (%ld,%ld): RGBA %d,%d,%d,%d vs %d,%d,%d,%d",
		static_cast<long>(pixel % width), static_cast<long>(pixel / width), a[2], a[1], a[0], a[3], b[2], b[1], b[0], b[3]);
}

}

// Wraps a texture that goes back to the pool when its count reaches zero; use
// ZelImage_makeClientOwned for one that must not. With a zero name or size it returns null and
// retains nothing, so the texture is still the caller's to give back.
ZelImage ZelImage_make(uint32_t textureName, uint32_t internalFormat, uint64_t pixelsWide, uint64_t pixelsHigh)
{
	if (!textureName || !pixelsWide || !pixelsHigh)
		return nullptr;
	ZelImage image = makeRecord(textureName, internalFormat, pixelsWide, pixelsHigh);
	ZelGlTexture_retain(textureName, nullptr, nullptr);
	return image;
}

// Wraps a texture whose end is decided by the caller's callback. When this returns null the
// callback is not called, so the caller still owns both the texture and the context.
ZelImage ZelImage_makeClientOwned(uint32_t textureName, uint32_t internalFormat, uint64_t pixelsWide,
	uint64_t pixelsHigh, ZelImage_freeCallback freeCallback, void *freeCallbackContext)
{
	if (!freeCallback) {
		ZEL_LOG("Error: freeCallback may not be NULL.");
		return nullptr;
	}
	if (!textureName || !pixelsWide || !pixelsHigh)
		return nullptr;
	ZelImage image = makeRecord(textureName, internalFormat, pixelsWide, pixelsHigh);
	image->freeCallbackContext = freeCallbackContext;
	ZelGlTexture_retain(textureName, reinterpret_cast<ZelGlTextureFreeCallback>(freeCallback), freeCallbackContext);
	return image;
}

ZelImage ZelImage_makeClientOwnedGlTextureRectangle(uint32_t textureName, uint32_t internalFormat,
	uint64_t pixelsWide, uint64_t pixelsHigh, ZelImage_freeCallback freeCallback, void *freeCallbackContext)
{
	ZelImage image = ZelImage_makeClientOwned(textureName, internalFormat, pixelsWide, pixelsHigh, freeCallback,
		freeCallbackContext);
	// makeRecord assumed GL_TEXTURE_2D. The target must be right before the image is used, because
	// reading, wrapping, drawing and the final release all go by it.
	if (image)
		image->glTextureTarget = GL_TEXTURE_RECTANGLE_EXT;
	return image;
}

ZelImage ZelImage_makeFromBuffer(void *pixels, uint32_t format, uint64_t pixelsWide, uint64_t pixelsHigh,
	ZelImageColorDepth colorDepth, ZelImage_freeBufferCallback freeCallback)
{
	// A stride of 0 stands for rows with no padding.
	return ZelImage_makeFromBufferWithStride(pixels, format, pixelsWide, pixelsHigh, 0, colorDepth, freeCallback);
}

ZelImage ZelImage_makeFromBufferWithStride(void *pixels, uint32_t format, uint64_t pixelsWide, uint64_t pixelsHigh,
	uint64_t bytesPerRow, ZelImageColorDepth colorDepth, ZelImage_freeBufferCallback freeCallback)
{
	if (!pixels || !pixelsWide || !pixelsHigh)
		return nullptr;
	if (!freeCallback) {
		static std::once_flag warned;
		std::call_once(warned, [] {
			ZEL_LOG("ZelImage_makeFromBuffer() and ZelImage_makeFromBufferWithStride() now take ownership of `pixels`, "
				"and therefore `freeCallback` is required.  Since there's no `freeCallback`, I'm giving up and outputting "
				"an empty image.  Please update the plugin listed in the backtrace below.");
			ZelLog_backtrace();
		});
		return nullptr;
	}
	// From here on the function is responsible for `pixels`: a failure calls freeCallback, and
	// success gives them to the image. A caller must not free them after either.
	if (pixelsWide > maxPixels || pixelsHigh > maxPixels) {
		ZEL_LOG("Error: %llux%llu is larger than an image can be.", static_cast<unsigned long long>(pixelsWide),
			static_cast<unsigned long long>(pixelsHigh));
		freeCallback(pixels);
		return nullptr;
	}

	uint32_t internalFormat = ZelImageColorDepth_getGlInternalFormat(format, colorDepth);
	GLuint texture = 0;
	ZelGlContext_perform([&](ZelGlContext context) {
		// What goes to GL: the caller's pixels as they are, or YCbCr 4:2:2 converted to RGB.
		bool ycbcr = format == GL_YCBCR_422_APPLE;
		GLenum uploadFormat = ycbcr ? GL_RGB : format;
		texture = ZelGlTexturePool_use(context, internalFormat, static_cast<uint16_t>(pixelsWide),
			static_cast<uint16_t>(pixelsHigh), uploadFormat);
		if (!texture)
			return;

		uint64_t bytesPerPixel = ZelGlTexture_getChannelCount(format);
		// Type and bytes per pixel must describe the same memory. An RGBA buffer starts at 4 bytes
		// per pixel and becomes 8 at 16-bit depth and 16 at 32-bit depth, with half float and
		// float as the matching types.
		GLenum type = ZelGlTexture_getType(format);
		// 4:2:2 buffers hold 8-bit samples whatever the depth, which chooses only the texture.
		if (ycbcr)
			type = GL_UNSIGNED_BYTE;
		else if (colorDepth == ZelImageColorDepth_16) {
			type = GL_HALF_FLOAT_ARB;
			bytesPerPixel *= 2;
		} else if (colorDepth == ZelImageColorDepth_32) {
			type = GL_FLOAT;
			bytesPerPixel *= 4;
		}

		bool rowLengthSet = false;
		if (bytesPerRow != 0 && bytesPerRow != bytesPerPixel * pixelsWide) {
			if (bytesPerRow % bytesPerPixel != 0) {
				ZEL_LOG("Not sure how to handle this stride:");
				ZEL_LOG("\t%dx%d", static_cast<int>(pixelsWide), static_cast<int>(pixelsHigh));
				ZEL_LOG("\tbytesPerRow   = %d", static_cast<int>(bytesPerRow));
				ZEL_LOG("\tbytesPerPixel = %d", static_cast<int>(bytesPerPixel));
				ZEL_LOG("\tleftoverBytes = %d", static_cast<int>(bytesPerRow - bytesPerPixel * pixelsWide));
				return;
			}
			if (!ycbcr) {
				// GL counts the row length in pixels: 100 RGBA pixels in rows of 416 bytes give
				// 416 / 4 = 104. YCbCr does not need it, as the conversion steps over the padding
				// itself and produces packed rows.
				glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(bytesPerRow / bytesPerPixel));
				rowLengthSet = true;
			}
		}
		std::vector<uint8_t> converted;
		if (ycbcr)
			converted = rgbFromYCbCr422(static_cast<const uint8_t *>(pixels), pixelsWide, pixelsHigh,
				bytesPerRow ? bytesPerRow : bytesPerPixel * pixelsWide);

		// Rows are as long as the caller says and no longer: GL's default would pad each row
		// to 4 bytes and read past the end of a tightly packed buffer.
		zel::gl::clearErrors();
		glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
		glBindTexture(GL_TEXTURE_2D, texture);
		glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), static_cast<GLsizei>(pixelsWide),
			static_cast<GLsizei>(pixelsHigh), 0, uploadFormat, type, ycbcr ? converted.data() : pixels);
		GLenum error = ZEL_GL_CHECK("glTexImage2D of an image's pixels");
		glBindTexture(GL_TEXTURE_2D, 0);
		glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
		// Unpack state outlives this block; a row length left set would skew the next upload made
		// in this context.
		if (rowLengthSet)
			glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
		if (error != GL_NO_ERROR) {
			// A recycled texture still holds an earlier image's pixels: it goes back unused
			// rather than showing them.
			ZEL_LOG("Error: couldn't upload a %dx%d image of format %s to a texture of format %s.",
				static_cast<int>(pixelsWide), static_cast<int>(pixelsHigh), glName(format).c_str(),
				glName(internalFormat).c_str());
			// A release needs a count to drop, so the texture is retained first. Setting `texture`
			// to 0 then makes the code after the block free the pixels and return null.
			ZelGlTexture_retain(texture, nullptr, nullptr);
			ZelGlTexture_release(internalFormat, static_cast<uint16_t>(pixelsWide), static_cast<uint16_t>(pixelsHigh),
				texture, GL_TEXTURE_2D);
			texture = 0;
			return;
		}
		glFlush();
	});
	if (!texture) {
		// The image was to own the pixels; with no image, nothing else would free them.
		freeCallback(pixels);
		return nullptr;
	}

	ZelImage image = ZelImage_make(texture, internalFormat, pixelsWide, pixelsHigh);
	ensureCpuState(image);
	// Filed under the caller's format, so ZelImage_getBuffer asked for that format returns this
	// very pointer, laid out as the caller supplied it, without reading from the GPU. The pixels
	// must therefore stay unchanged for as long as the image lives.
	image->cpuData->buffers[glName(format)] = {pixels, freeCallback};
	return image;
}

ZelImage ZelImage_makeColorImage(ZelColor color, uint64_t pixelsWide, uint64_t pixelsHigh)
{
	if (!pixelsWide || !pixelsHigh)
		return nullptr;
	ZelShader shader = ZelShader_makeUnlitColorShader(color);
	ZelRetain(shader);
	// Clamped to 65536 before the cast, so that an oversized request stays recognisably oversized.
	// Without it 4294967297 would be cut to 32 bits and become a width of 1.
	ZelImage image = ZelImageRenderer_render(shader, static_cast<uint32_t>(std::min(pixelsWide, maxPixels + 1)),
		static_cast<uint32_t>(std::min(pixelsHigh, maxPixels + 1)), ZelImageColorDepth_8);
	ZelRelease(shader);
	return image;
}

// Renders the image into a new texture at the same size and colour depth. Because it draws, the
// result's format is the renderer's choice and may differ from the source's. Returns null for null
// and for targets that alphaPassthroughShader does not know.
ZelImage ZelImage_makeCopy(ZelImage image, bool flip)
{
	if (!image)
		return nullptr;
	ZelShader shader = alphaPassthroughShader(image, flip);
	if (!shader)
		return nullptr;
	ZelRetain(shader);
	ZelImage copy = ZelImageRenderer_render(shader, static_cast<uint32_t>(image->pixelsWide),
		static_cast<uint32_t>(image->pixelsHigh), ZelImage_getColorDepth(image));
	ZelRelease(shader);
	return copy;
}

ZelImage ZelImage_makeGlTextureRectangleCopy(ZelImage image)
{
	if (!image)
		return nullptr;
	// A rectangle source needs the rectangle sampler; the 2D image shader would read nothing.
	ZelShader shader = image->glTextureTarget == GL_TEXTURE_RECTANGLE_EXT
		? ZelShader_makeGlTextureRectangleShader(image, 1)
		: ZelShader_makeUnlitImageShader(image, 1);
	ZelRetain(shader);
	// The texture comes from the renderer as a bare name with no image around it yet, so it must
	// be wrapped below or it would leak. It is not returned to the pool: ZelImage_deleteImage,
	// given as the free callback, deletes it.
	uint32_t texture = ZelImageRenderer_draw_internal(shader, static_cast<uint32_t>(image->pixelsWide),
		static_cast<uint32_t>(image->pixelsHigh), ZelImage_getColorDepth(image), false, true, 0);
	ZelRelease(shader);
	if (!texture)
		return nullptr;
	return ZelImage_makeClientOwnedGlTextureRectangle(texture, image->glInternalFormat, image->pixelsWide,
		image->pixelsHigh, ZelImage_deleteImage, nullptr);
}

// Shaped as a free callback: it deletes the GL texture and leaves the record alone. The name is
// copied out first, so the block works from a local value.
void ZelImage_deleteImage(ZelImage image)
{
	if (!image)
		return;
	GLuint texture = image->glTextureName;
	ZelGlContext_perform([&](ZelGlContext) { glDeleteTextures(1, &texture); });
}

// Runs when the last reference is released, through the registration in makeRecord. It undoes what
// the makers did: live set, texture count, queue, buffers, then the record itself.
void ZelImage_free(ZelImage image)
{
	if (!image)
		return;
	{
		// Done first, so that a pointer form parsed on another thread from here on reads as no
		// image, before any of the record is torn down.
		LiveSet &live = liveImages();
		std::lock_guard<std::mutex> guard(live.lock);
		live.members.erase(image);
	}
	// Uploads copy (there is no client storage), so no texture points into the buffers freed
	// below and the texture need not be re-specified first.
	ZelGlTexture_release(image->glInternalFormat, static_cast<uint16_t>(image->pixelsWide),
		static_cast<uint16_t>(image->pixelsHigh), image->glTextureName, static_cast<uint32_t>(image->glTextureTarget));
	// An image whose pixels were never supplied or read has a null queue and table, so these steps
	// must be skipped for it.
	if (cpuStateInitialized(image)) {
		ZelDispatch_release(static_cast<ZelDispatchQueue>(image->cpuQueue));
		for (auto &[format, buffer] : image->cpuData->buffers)
			buffer.free(buffer.pixels);
		delete image->cpuData;
	}
	free(image);
}

// Returns the image's pixels in the requested format, from the table if present, otherwise read
// from the GPU once and kept. The image owns the result, which stays valid until the image is
// freed; callers must not free it. A kept buffer is not refreshed, so drawing into the texture
// later does not show in it. Null for a null image, an unknown format or a failed read.
const unsigned char *ZelImage_getBuffer(ZelImage image, uint32_t requestedFormat)
{
	if (!image)
		return nullptr;
	if (image->glInternalFormat == GL_DEPTH_COMPONENT && requestedFormat != GL_DEPTH_COMPONENT16) {
		ZEL_LOG("Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16.");
		return nullptr;
	}
	ensureCpuState(image);

	const unsigned char *result = nullptr;
	// The serial queue makes lookup, read-back and insertion one step: two threads asking for the
	// same format get the same buffer, and the map is not changed during a search. The GL context
	// is entered inside the queue's block, in that order.
	zel::dispatchSync(static_cast<ZelDispatchQueue>(image->cpuQueue), [&] {
		std::string name = glName(requestedFormat);
		auto found = image->cpuData->buffers.find(name);
		if (found != image->cpuData->buffers.end()) {
			result = static_cast<const unsigned char *>(found->second.pixels);
			return;
		}
		ReadFormat read;
		if (!readFormatFor(requestedFormat, read)) {
			ZEL_LOG("Error: Unknown format %s.", name.c_str());
			return;
		}
		size_t rowBytes = image->pixelsWide * read.channels * read.bytesPerChannel;
		size_t size = rowBytes * image->pixelsHigh;
		auto *buffer = static_cast<unsigned char *>(malloc(size));
		if (!buffer) {
			ZEL_LOG("Error: couldn't allocate %zu bytes.", size);
			return;
		}
		// Starts as true so that a block that never ran also counts as a failure, rather than
		// returning uninitialised memory.
		bool failed = true;
		ZelGlContext_perform([&](ZelGlContext) {
			failed = false;
			zel::gl::clearErrors();
			// GL pads packed rows to 4 bytes by default. Five GL_LUMINANCE pixels take 5 bytes,
			// which GL would space 8 apart: three rows need 15 bytes here, but the padded read
			// would end at byte 21, outside the allocation.
			bool aligned = rowBytes % 4 == 0;
			if (!aligned)
				glPixelStorei(GL_PACK_ALIGNMENT, 1);
			GLenum target = static_cast<GLenum>(image->glTextureTarget);
			glBindTexture(target, image->glTextureName);
			glGetTexImage(target, 0, read.format, read.type, buffer);
			glBindTexture(target, 0);
			if (!aligned)
				glPixelStorei(GL_PACK_ALIGNMENT, 4);
			// glGetTexImage always copies here (no surface is ever bound to a texture), so a
			// GL error is the only sign of failure; the pixels themselves may be anything.
			GLenum error = ZEL_GL_CHECK("glGetTexImage");
			if (error != GL_NO_ERROR) {
				ZEL_LOG("OpenGL Error: %d", error);
				failed = true;
			}
		});
		// A failed read leaves nothing in the table, so a later call tries again.
		if (failed) {
			free(buffer);
			return;
		}
		// Grey textures come back with their value in red alone. Red is at index 0 for GL_RGBA and
		// at 2 for the other four-channel requests, as readFormatFor sets them up.
		if (read.channels == 4 && holdsGreyValues(image->glInternalFormat))
			spreadRed(buffer, image->pixelsWide * image->pixelsHigh, read.bytesPerChannel,
				requestedFormat == GL_RGBA ? 0 : 2);
		image->cpuData->buffers[name] = {buffer, free};
		result = buffer;
	});
	return result;
}

ZelImageWrapMode ZelImage_getWrapMode(ZelImage image)
{
	if (!image)
		return ZelImageWrapMode_None;
	// Only the S direction is read, which is enough for images set through ZelImage_setWrapMode,
	// since that gives S and T the same value. If the query does not run, 0 falls through to None.
	GLint wrap = 0;
	ZelGlContext_perform([&](ZelGlContext) {
		GLenum target = static_cast<GLenum>(image->glTextureTarget);
		glBindTexture(target, image->glTextureName);
		glGetTexParameteriv(target, GL_TEXTURE_WRAP_S, &wrap);
		glBindTexture(target, 0);
	});
	switch (wrap) {
	case GL_CLAMP_TO_EDGE: return ZelImageWrapMode_ClampEdge;
	case GL_REPEAT: return ZelImageWrapMode_Repeat;
	case GL_MIRRORED_REPEAT: return ZelImageWrapMode_MirroredRepeat;
	default: return ZelImageWrapMode_None;
	}
}

void ZelImage_setWrapMode(ZelImage image, ZelImageWrapMode wrapMode)
{
	if (!image)
		return;
	// None is expressed as clamping to the border, and an unlisted mode gets the same.
	// ZelImage_getWrapMode maps it back to None through its default case.
	GLint wrap = GL_CLAMP_TO_BORDER;
	switch (wrapMode) {
	case ZelImageWrapMode_ClampEdge: wrap = GL_CLAMP_TO_EDGE; break;
	case ZelImageWrapMode_Repeat: wrap = GL_REPEAT; break;
	case ZelImageWrapMode_MirroredRepeat: wrap = GL_MIRRORED_REPEAT; break;
	default: break;
	}
	ZelGlContext_perform([&](ZelGlContext) {
		GLenum target = static_cast<GLenum>(image->glTextureTarget);
		glBindTexture(target, image->glTextureName);
		glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
		glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
		glBindTexture(target, 0);
		// Submits the change now, so it does not wait in this context's command queue while the
		// texture is used elsewhere.
		glFlush();
	});
}

// Gives copies and exports a depth that keeps the source's precision. Depth textures count as
// 16-bit. A null image, or a format not listed, gives 8-bit, the latter with a log line.
ZelImageColorDepth ZelImage_getColorDepth(ZelImage image)
{
	if (!image)
		return ZelImageColorDepth_8;
	switch (image->glInternalFormat) {
	case GL_LUMINANCE8:
	case GL_LUMINANCE8_ALPHA8:
	case GL_RGB:
	case GL_RGBA:
	case GL_RGBA8:
	case GL_BGRA:
		return ZelImageColorDepth_8;
	case GL_LUMINANCE16F_ARB:
	case GL_LUMINANCE_ALPHA16F_ARB:
	case GL_DEPTH_COMPONENT:
	case GL_RGB16:
	case GL_RGBA16:
	case GL_RGB16F_ARB:
	case GL_RGBA16F_ARB:
		return ZelImageColorDepth_16;
	case GL_LUMINANCE32F_ARB:
	case GL_LUMINANCE_ALPHA32F_ARB:
	case GL_RGB32F_ARB:
	case GL_RGBA32F_ARB:
		return ZelImageColorDepth_32;
	default:
		ZEL_LOG("Error: Unknown glInternalFormat %x (%s)", image->glInternalFormat, glName(image->glInternalFormat).c_str());
		return ZelImageColorDepth_8;
	}
}

bool ZelImage_isPopulated(ZelImage image)
{
	return image && image->pixelsWide && image->pixelsHigh;
}

// True when every pixel's alpha is 0, whatever the colours, so an opaque black image is not empty.
// An image that is null or cannot be read also counts as empty. The first call may cost a full
// read-back, which ZelImage_getBuffer then keeps.
bool ZelImage_isEmpty(ZelImage image)
{
	if (!ZelImage_isPopulated(image))
		return true;
	const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
	if (!pixels)
		return true;
	uint64_t count = image->pixelsWide * image->pixelsHigh;
	for (uint64_t i = 0; i < count; ++i)
		if (pixels[i * 4 + 3] != 0)
			return false;
	return true;
}

ZelRectangle ZelImage_getRectangle(ZelImage image)
{
	ZelRectangle rectangle{};
	if (!ZelImage_isPopulated(image))
		return rectangle;
	// The width is always 2 and the height follows the aspect ratio: 1920×1080 gives 2 × 1.125.
	// The centre stays at the origin from the zero initialisation.
	rectangle.size.x = 2;
	rectangle.size.y = 2.f * static_cast<float>(image->pixelsHigh) / static_cast<float>(image->pixelsWide);
	return rectangle;
}

bool ZelImage_areEqual(ZelImage a, ZelImage b)
{
	return ZelImage_areEqualWithinTolerance(a, b, 0);
}

// Compares as 8-bit BGRA, channel by channel, so differences finer than a byte step are not seen.
// A difference equal to the tolerance still passes: with 3, 100 and 103 match but 100 and 104 do
// not. Two nulls are equal; an image that cannot be read equals nothing but itself.
bool ZelImage_areEqualWithinTolerance(ZelImage a, ZelImage b, unsigned char tolerance)
{
	if (!a && !b)
		return true;
	if (!a || !b)
		return false;
	if (a->pixelsWide != b->pixelsWide || a->pixelsHigh != b->pixelsHigh)
		return false;
	// Two images can wrap one texture, and then no pixels need to be read.
	if (a->glTextureName == b->glTextureName)
		return true;

	const unsigned char *pixelsA = ZelImage_getBuffer(a, GL_BGRA);
	const unsigned char *pixelsB = ZelImage_getBuffer(b, GL_BGRA);
	if (!pixelsA || !pixelsB)
		return false;
	uint32_t channelsA = ZelGlTexture_getChannelCount(a->glInternalFormat);
	uint32_t channelsB = ZelGlTexture_getChannelCount(b->glInternalFormat);
	uint64_t width = a->pixelsWide;
	uint64_t pixelCount = width * a->pixelsHigh;
	// Taking int parameters keeps the subtraction signed; as unsigned bytes 1 - 2 would have to
	// wrap.
	auto differs = [tolerance](int x, int y) { return std::abs(x - y) > tolerance; };

	if ((channelsA == 4 && channelsB == 1) || (channelsA == 1 && channelsB == 4)) {
		// A one-channel image reads back with its value in B, G and R; its red stands for all.
		for (uint64_t pixel = 0; pixel < pixelCount; ++pixel) {
			const unsigned char *p = pixelsA + pixel * 4;
			const unsigned char *q = pixelsB + pixel * 4;
			bool different = channelsA == 4
				? differs(p[0], q[2]) || differs(p[1], q[2]) || differs(p[2], q[2]) || differs(p[3], q[3])
				: differs(p[2], q[0]) || differs(p[2], q[1]) || differs(p[2], q[2]) || differs(p[3], q[3]);
			if (different) {
				logDifference(p, q, pixel, width);
				return false;
			}
		}
		return true;
	}

	// Walks bytes, not pixels: byte 10 is pixel 2, channel 2, its red. The pixel is worked out
	// only when a difference has to be logged.
	for (uint64_t i = 0; i < pixelCount * 4; ++i) {
		if (differs(pixelsA[i], pixelsB[i])) {
			if (ZelIsDebugEnabled()) {
				uint64_t pixel = i / 4;
				const unsigned char *p = pixelsA + pixel * 4;
				const unsigned char *q = pixelsB + pixel * 4;
				ZEL_LOG("Difference found at pixel coordinate (%ld,%ld): abs(%d - %d) > %d (RGBA %d,%d,%d,%d vs %d,%d,%d,%d)",
					static_cast<long>(pixel % width), static_cast<long>(pixel / width), pixelsA[i], pixelsB[i], tolerance,
					p[2], p[1], p[0], p[3], q[2], q[1], q[0], q[3]);
			}
			return false;
		}
	}
	return true;
}

// Orders by width, then height, with null after every image. Images of the same size are neither
// less nor greater than each other, and neither are two nulls, which keeps it a valid ordering for
// sorting.
bool ZelImage_isLessThan(ZelImage a, ZelImage b)
{
	if (!a)
		return false;
	if (!b)
		return true;
	if (a->pixelsWide != b->pixelsWide)
		return a->pixelsWide < b->pixelsWide;
	return a->pixelsHigh < b->pixelsHigh;
}

// Tries the forms in a fixed order: pointer, cube map or volume, then colour or surface, which
// both need a size. A key that is present but invalid ends the attempt where noted instead of
// falling through. The result is not retained here. Null input, such as text that failed to parse,
// is not an object and gives null.
ZelImage ZelImage_makeFromJson(json_object *js)
{
	if (!json_object_is_type(js, json_type_object))
		return nullptr;
	json_object *pointer = nullptr;
	if (json_object_object_get_ex(js, "pointer", &pointer)) {
		if (!json_object_is_type(pointer, json_type_int))
			return nullptr;
		// The number is only turned into a pointer here, not followed; isLiveImage looks it up in
		// the set first.
		auto *image = reinterpret_cast<ZelImage>(static_cast<uintptr_t>(json_object_get_int64(pointer)));
		return zel::isLiveImage(image) ? image : nullptr;
	}
	// A cube map or a volume from another process (graphics/ZelImageTexels.h).
	if (zel::isTexelForm(js))
		return zel::makeImageFromTexelForm(js);

	uint64_t pixelsWide = 0, pixelsHigh = 0;
	if (!readJsonSize(js, "pixelsWide", pixelsWide) || !readJsonSize(js, "pixelsHigh", pixelsHigh))
		return nullptr;
	// The scale is optional and stays 1 when it is absent or not a number.
	float scaleFactor = 1;
	json_object *scale = nullptr;
	if (json_object_object_get_ex(js, "scaleFactor", &scale)
		&& (json_object_is_type(scale, json_type_double) || json_object_is_type(scale, json_type_int)))
		scaleFactor = static_cast<float>(json_object_get_double(scale));

	json_object *color = nullptr;
	if (json_object_object_get_ex(js, "color", &color))
		return ZelImage_makeColorImage(ZelColor_makeFromJson(color), pixelsWide, pixelsHigh);

	uint32_t identifier = 0;
	if (readSurfaceIdentifier(js, identifier)) {
		ZelImage image = importSurface(identifier, pixelsWide, pixelsHigh);
		if (image)
			image->scaleFactor = scaleFactor;
		return image;
	}
	return nullptr;
}

// The in-process form: a bare address that keeps nothing alive. It is readable only in this
// process and only while the image still exists.
json_object *ZelImage_getJson(ZelImage image)
{
	if (!image)
		return nullptr;
	json_object *js = json_object_new_object();
	json_object_object_add(js, "pointer", json_object_new_int64(static_cast<int64_t>(reinterpret_cast<uintptr_t>(image))));
	return js;
}

namespace {

// The interprocess form of `image` whose pixels are (or will be) in the surface `identifier`;
// null for 0, no surface.
json_object *surfaceJson(ZelImage image, uint32_t identifier)
{
	if (!identifier)
		return nullptr;
	json_object *js = json_object_new_object();
	json_object_object_add(js, "ioSurface", json_object_new_int64(identifier));
	json_object_object_add(js, "pixelsWide", json_object_new_int64(static_cast<int64_t>(image->pixelsWide)));
	json_object_object_add(js, "pixelsHigh", json_object_new_int64(static_cast<int64_t>(image->pixelsHigh)));
	json_object_object_add(js, "scaleFactor", json_object_new_double(image->scaleFactor));
	return js;
}

}

json_object *ZelImage_getInterprocessJson(ZelImage image)
{
	if (!image)
		return nullptr;
	// The surface calls below take 16-bit sizes, so a larger image has to be refused before the
	// casts.
	if (image->pixelsWide > maxPixels || image->pixelsHigh > maxPixels)
		return nullptr;
	uint32_t identifier = 0;
	ZelShader shader = nullptr;
	ZelGlContext_perform([&](ZelGlContext context) {
		// Reading is one copy, where a draw is a full pass over the pixels and then the copy.
		uint32_t format = straightSurfaceFormat(image);
		// The assignment inside the condition is deliberate: a non-zero identifier means the read
		// worked and the block is done. Zero, from a format that needs converting or a read GL
		// refused, continues to the draw.
		if (format && (identifier = exportByReading(context, image, format)))
			return;
		shader = alphaPassthroughShader(image, false);
		if (!shader)
			return;
		ZelRetain(shader);
		identifier = ZelImageRenderer_draw_internal(shader, static_cast<uint32_t>(image->pixelsWide),
			static_cast<uint32_t>(image->pixelsHigh), ZelImage_getColorDepth(image), true, false, 0);
		glFlush();
	});
	ZelRelease(shader);
	return surfaceJson(image, identifier);
}

char *ZelImage_getSummary(ZelImage image)
{
	if (!image)
		return strdup("(no image)");
	const char *description = describeInternalFormat(image->glInternalFormat);
	std::string name = description ? description : glName(image->glInternalFormat);
	return ZelText_format("<div>GL Texture (ID %u)</div><div>Size: %lux%lu pixels</div><div>Scale Factor: %gx</div><div>Type: %s</div>",
		image->glTextureName, static_cast<unsigned long>(image->pixelsWide), static_cast<unsigned long>(image->pixelsHigh),
		image->scaleFactor, name.c_str());
}

// Missing or malformed text becomes a null object, which ZelImage_makeFromJson turns into a null
// image; json_object_put accepts null as well.
ZelImage ZelImage_makeFromString(const char *text)
{
	json_object *js = text ? json_tokener_parse(text) : nullptr;
	ZelImage image = ZelImage_makeFromJson(js);
	json_object_put(js);
	return image;
}

namespace {

// Takes over the caller's reference to `js`. json-c keeps the text inside the object, so it is
// copied before the object is let go. A null object becomes the text "null", itself valid JSON;
// the caller frees the result.
char *plainText(json_object *js)
{
	char *text = strdup(js ? json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN) : "null");
	json_object_put(js);
	return text;
}

}

char *ZelImage_getString(ZelImage image)
{
	return plainText(ZelImage_getJson(image));
}

char *ZelImage_getInterprocessString(ZelImage image)
{
	return plainText(ZelImage_getInterprocessJson(image));
}

// A surface that has been announced but not yet filled. It holds a reference to the image and the
// surface borrowed from the pool, both given back by ZelImage_writeAnnouncedSurface.
struct ZelImageSurfaceWriteData
{
	ZelImage image;
	ZelIoSurface surface;
	uint32_t mark;
};

// Returns the interprocess text before the pixels are in the surface, so the consumer can start
// early and wait for `mark`. A non-null `write` must be passed to ZelImage_writeAnnouncedSurface
// exactly once, or the image and the surface stay held. When the pixels need a draw, or no surface
// is to be had, the text is the ordinary one, already written, with mark 0 and a null `write`.
char *ZelImage_getInterprocessStringWrittenLater(ZelImage image, uint32_t *mark, ZelImageSurfaceWrite *write)
{
	*mark = 0;
	*write = nullptr;
	uint32_t format = image ? straightSurfaceFormat(image) : 0;
	if (!format || image->pixelsWide > maxPixels || image->pixelsHigh > maxPixels)
		return ZelImage_getInterprocessString(image);
	ZelIoSurface surface = nullptr;
	ZelGlContext_perform([&](ZelGlContext context) {
		surface = ZelIoSurfacePool_useWithFormat(context, static_cast<uint16_t>(image->pixelsWide),
			static_cast<uint16_t>(image->pixelsHigh), format);
	});
	if (!surface)
		return ZelImage_getInterprocessString(image);
	uint32_t identifier = ZelIoSurfacePool_getId(surface);
	*mark = ZelIoSurface_nextWrittenMark(surface);
	// Keeps the texture alive until the later write, even if the caller releases the image right
	// after sending the text.
	ZelImage_retain(image);
	*write = new ZelImageSurfaceWriteData{image, surface, *mark};
	return plainText(surfaceJson(image, identifier));
}

// Fills the surface that ZelImage_getInterprocessStringWrittenLater announced, then frees `write`,
// which must not be used again.
void ZelImage_writeAnnouncedSurface(ZelImageSurfaceWrite write)
{
	if (!write)
		return;
	bool written = false;
	ZelGlContext_perform([&](ZelGlContext) { written = readIntoSurface(write->image, write->surface); });
	// Handed out before it is marked: the consumer may signal as soon as it sees the mark, and
	// the pool must already be waiting for that signal.
	ZelIoSurfacePool_disuseWritten(write->surface);
	// Marked even when the read failed, with the last argument saying so; a consumer waiting for
	// the mark would otherwise never learn that no pixels are coming.
	ZelIoSurface_markWritten(write->surface, write->mark, !written);
	ZelImage_release(write->image);
	delete write;
}

struct ZelImageDrawingData
{
	GLsync fence;
};

// Notes the point the GPU has to reach for the drawing issued so far to be finished. Pass the
// result to ZelImage_waitForDrawing once, which waits and frees it. Null if GL made no fence, in
// which case that call returns at once.
ZelImageDrawing ZelImage_noteDrawing(void)
{
	GLsync fence = nullptr;
	ZelGlContext_perform([&](ZelGlContext) {
		fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
		// Queued to be drawn now, so that the fence is reached without a later flush.
		glFlush();
	});
	return fence ? new ZelImageDrawingData{fence} : nullptr;
}

void ZelImage_waitForDrawing(ZelImageDrawing drawing)
{
	if (!drawing)
		return;
	ZelGlContext_perform([&](ZelGlContext) {
		// Blocks with no practical time limit. No flush flag is needed because
		// ZelImage_noteDrawing already flushed the fence; an unflushed one might never be reached.
		glClientWaitSync(drawing->fence, 0, GL_TIMEOUT_IGNORED);
		glDeleteSync(drawing->fence);
	});
	delete drawing;
}

void ZelImage_retain(ZelImage image)
{
	ZelRetain(image);
}

void ZelImage_release(ZelImage image)
{
	ZelRelease(image);
}

// Binds a sender's surface to a rectangle texture that the provider supplies. The provider is
// asked only once size and identifier have been read. A size that parsed is reported even if the
// call then returns 0. With a non-null `surface`, the caller receives the bound surface and must
// release it; null there means no pixels were bound, though a texture name may still be returned.
uint32_t ZelImage_resolveInterprocessJsonUsingTextureProvider(json_object *js, ZelImage_textureProvider provider,
	void *providerContext, uint64_t *pixelsWide, uint64_t *pixelsHigh, ZelIoSurface *surface)
{
	// Cleared before anything can return, so the caller can test it on every path.
	if (surface)
		*surface = nullptr;
	uint64_t width = 0, height = 0;
	bool hasWidth = readJsonSize(js, "pixelsWide", width);
	if (hasWidth && pixelsWide)
		*pixelsWide = width;
	bool hasHeight = readJsonSize(js, "pixelsHigh", height);
	if (hasHeight && pixelsHigh)
		*pixelsHigh = height;
	uint32_t identifier = 0;
	if (!hasWidth || !hasHeight || !readSurfaceIdentifier(js, identifier) || !provider)
		return 0;
	uint32_t texture = provider(providerContext, width, height);
	if (!texture)
		return 0;

	ZelGlContext_perform([&](ZelGlContext context) {
		glBindTexture(GL_TEXTURE_RECTANGLE_EXT, texture);
		ZelIoSurface found = ZelIoSurface_lookup(identifier);
		if (!found)
			ZEL_LOG("Error: IOSurfaceLookup(%d) failed.", identifier);
		else if (!bindSurface(context, found, width, height)) {
			// The lookup's reference is given up because nothing will use the surface, and the
			// null is what the caller is told.
			ZelIoSurface_release(found);
			found = nullptr;
		}
		glBindTexture(GL_TEXTURE_RECTANGLE_EXT, 0);
		glFlush();
		// Either the reference passes to the caller or, if nobody asked for it, it is dropped
		// here.
		if (surface)
			*surface = found;
		else if (found)
			ZelIoSurface_release(found);
	});
	return texture;
}

// Draws a sender's surface as one quad between the given corners, in the context passed in, which
// must be current: there is no perform block here. The texture lives just for this call.
void ZelImage_resolveInterprocessJsonOntoFramebuffer(json_object *js, ZelGlContext context, float x0, float x1,
	float y0, float y1)
{
	uint64_t width = 0, height = 0;
	uint32_t identifier = 0;
	if (!context || !readJsonSize(js, "pixelsWide", width) || !readJsonSize(js, "pixelsHigh", height)
		|| !readSurfaceIdentifier(js, identifier))
		return;
	ZelIoSurface surface = ZelIoSurface_lookup(identifier);
	if (!surface) {
		ZEL_LOG("Error: IOSurfaceLookup(%d) failed.", identifier);
		return;
	}
	GLuint texture = 0;
	glGenTextures(1, &texture);
	if (!texture) {
		ZEL_LOG("Error: Couldn't allocate texture.");
		_VGL(context, __FILE_NAME__, __LINE__, ZEL_FUNCTION);
		ZelIoSurface_release(surface);
		return;
	}
	glActiveTexture(GL_TEXTURE0);
	glBindTexture(GL_TEXTURE_RECTANGLE_EXT, texture);
	std::string error = ZelGlContext_texImageIoSurface2D(context, GL_TEXTURE_RECTANGLE_EXT, GL_RGBA,
		static_cast<uint16_t>(width), static_cast<uint16_t>(height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, surface, 0);
	if (!error.empty()) {
		ZEL_LOG("Error in CGLTexImageIOSurface2D(): %s", error.c_str());
		_VGL(context, __FILE_NAME__, __LINE__, ZEL_FUNCTION);
	} else {
		float w = static_cast<float>(width), h = static_cast<float>(height);
		glEnable(GL_TEXTURE_RECTANGLE_EXT);
		glBegin(GL_QUADS);
		// Rectangle textures are addressed in pixels, not 0 to 1, hence `w` and `h`. The surface's
		// first row is placed at y1 and its last at y0.
		glTexCoord2f(0, 0);
		glVertex2f(x0, y1);
		glTexCoord2f(w, 0);
		glVertex2f(x1, y1);
		glTexCoord2f(w, h);
		glVertex2f(x1, y0);
		glTexCoord2f(0, h);
		glVertex2f(x0, y0);
		glEnd();
		glDisable(GL_TEXTURE_RECTANGLE_EXT);
	}
	glBindTexture(GL_TEXTURE_RECTANGLE_EXT, 0);
	glDeleteTextures(1, &texture);
	// Comes after the draw and the deletion of the texture, since the signal tells the producer it
	// may reuse the surface. It is sent after a failed bind too, so the surface is not held back.
	ZelIoSurfacePool_signal(surface);
	ZelIoSurface_release(surface);
}

namespace zel {

// Compares the address with the set and does not follow it, so any number can be asked about. The
// lock is held for the lookup alone.
bool isLiveImage(const void *image)
{
	if (!image)
		return false;
	LiveSet &live = liveImages();
	std::lock_guard<std::mutex> guard(live.lock);
	return live.members.count(image) != 0;
}

}

ZEL_LIST_DEFINE_ORDERED(ZelImage, true)
ZEL_LIST_DEFINE_INTERPROCESS(ZelImage)
