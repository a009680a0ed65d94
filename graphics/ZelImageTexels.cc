// graphics/ZelImageTexels.cc
#include "graphics/ZelImageTexels.h"

#include "graphics/ZelCubeMap.h"
#include "graphics/ZelVolume.h"
#include "platform/ZelIoSurface.h"
#include "platform/ZelLog.h"

#include <json-c/json.h>

#include <array>
#include <cstring>
#include <string>

namespace zel {

namespace {

// Turns the JSON form of a cube map or volume into an image whose texels come from a shared-memory
// surface. makeImageFromTexelForm picks the branch by the "texels" name; the branch validates its
// numbers, opens the surface through openHolding, hands the maker a pointer into its pixels and
// then gives the surface back. A surface that was found is signalled and released on failure as
// well as on success.
bool member(json_object *js, const char *name, json_object *&value)
{
	return json_object_object_get_ex(js, name, &value) && value;
}

// A whole number from 1 to `largest`, or 0.
uint64_t count(json_object *value, uint64_t largest)
{
	// A number written as 4.0 is a double in json-c and gives 0, which the callers treat as
	// malformed.
	if (!json_object_is_type(value, json_type_int))
		return 0;
	int64_t number = json_object_get_int64(value);
	// The lower bound is tested while the number is signed, so -1 is refused before the cast could
	// make it huge.
	return number >= 1 && uint64_t(number) <= largest ? uint64_t(number) : 0;
}

bool truth(json_object *js, const char *name)
{
	json_object *value = nullptr;
	// A flag that is absent, null or not a boolean (1, say) reads as false without an error.
	return member(js, name, value) && json_object_is_type(value, json_type_boolean) && json_object_get_boolean(value);
}

// The surface the form names, open, when it holds at least `bytes` in unpadded rows; null
// (logged) otherwise. The caller signals and releases it.
ZelIoSurface openHolding(json_object *js, uint64_t bytes, const char *what)
{
	json_object *id = nullptr;
	// The range is checked before the identifier is narrowed to 32 bits; otherwise 4294967297
	// would look up surface 1.
	if (!member(js, "ioSurface", id) || !json_object_is_type(id, json_type_int) || json_object_get_int64(id) <= 0
		|| json_object_get_int64(id) > int64_t(UINT32_MAX)) {
		ZEL_LOG("Error: the %s's form names no surface.", what);
		return nullptr;
	}
	uint32_t identifier = uint32_t(json_object_get_int64(id));
	ZelIoSurface surface = ZelIoSurface_lookup(identifier);
	if (!surface) {
		ZEL_LOG("Error: IOSurfaceLookup(%u) failed for the %s.", identifier, what);
		return nullptr;
	}
	uint64_t width = ZelIoSurface_getWidth(surface), height = ZelIoSurface_getHeight(surface);
	// Padded rows are refused because the callers read the texels as one unbroken run. A surface 2
	// wide and 12 high holds 2 * 12 * 4 = 96 bytes, just enough for six 2×2 faces.
	if (ZelIoSurface_getBytesPerRow(surface) != width * 4 || width * height * 4 < bytes) {
		ZEL_LOG("Error: the surface %u (%llux%llu) does not hold the %s's %llu bytes.", identifier,
			static_cast<unsigned long long>(width), static_cast<unsigned long long>(height), what,
			static_cast<unsigned long long>(bytes));
		ZelIoSurface_signal(surface);
		ZelIoSurface_release(surface);
		return nullptr;
	}
	return surface;
}

void giveBack(ZelIoSurface surface)
{
	ZelIoSurface_signal(surface);
	ZelIoSurface_release(surface);
}

ZelImage cubeMapFromForm(json_object *js)
{
	json_object *sizeValue = nullptr;
	uint64_t size = member(js, "size", sizeValue) ? count(sizeValue, maxCubeFaceSize) : 0;
	if (!size) {
		ZEL_LOG("Error: the cube map's form has no \"size\" from 1 to %u.", maxCubeFaceSize);
		return nullptr;
	}
	const uint64_t faceBytes = size * size * 4;
	ZelIoSurface surface = openHolding(js, faceBytes * 6, "cube map");
	if (!surface)
		return nullptr;
	// The surface's exact shape, as the runner makes it: a face is a whole number of rows.
	if (ZelIoSurface_getWidth(surface) != size || ZelIoSurface_getHeight(surface) != 6 * size) {
		ZEL_LOG("Error: the cube map's surface is %ux%u, not %llux%llu.", ZelIoSurface_getWidth(surface),
			ZelIoSurface_getHeight(surface), static_cast<unsigned long long>(size), static_cast<unsigned long long>(6 * size));
		giveBack(surface);
		return nullptr;
	}
	const uint8_t *pixels = ZelIoSurface_getPixels(surface);
	std::array<const uint8_t *, 6> files;
	// The faces lie end to end: with size 2 each takes 16 bytes, so files[3] starts at byte 48.
	for (unsigned i = 0; i < 6; ++i)
		files[i] = pixels + i * faceBytes;
	std::string error;
	// With mipmaps whatever filter a reader asks for: the sampler it is read through chooses.
	ZelImage image = makeCubeMapImage(files, uint32_t(size), truth(js, "vflip"), ZelImageFilter_Mipmap, &error);
	// The entries of files point into the surface, so it can be given back only after
	// makeCubeMapImage has returned.
	giveBack(surface);
	if (!image)
		ZEL_LOG("Error: the cube map could not be made: %s", error.c_str());
	return image;
}

ZelImage volumeFromForm(json_object *js)
{
	json_object *sizeValue = nullptr, *channelsValue = nullptr;
	VolumeTexels volume;
	const uint64_t largestSide = 2048;
	if (member(js, "size", sizeValue) && json_object_is_type(sizeValue, json_type_array)
		&& json_object_array_length(sizeValue) == 3) {
		// An entry that is no whole number from 1 to 2048 becomes 0 here and is rejected by the
		// test below.
		volume.sizeX = uint32_t(count(json_object_array_get_idx(sizeValue, 0), largestSide));
		volume.sizeY = uint32_t(count(json_object_array_get_idx(sizeValue, 1), largestSide));
		volume.sizeZ = uint32_t(count(json_object_array_get_idx(sizeValue, 2), largestSide));
	}
	volume.channels = member(js, "channels", channelsValue) ? unsigned(count(channelsValue, 4)) : 0;
	volume.isFloat = truth(js, "float");
	if (!volume.sizeX || !volume.sizeY || !volume.sizeZ || !volume.channels) {
		ZEL_LOG("Error: the volume's form needs \"size\" [x, y, z] of 1 to %llu and \"channels\" of 1 to 4.",
			static_cast<unsigned long long>(largestSide));
		return nullptr;
	}
	// The first factor is widened so that the whole product is computed in 64 bits: the largest
	// volume allowed, 2048³ texels of 4 floats, comes to 2^37 bytes.
	const uint64_t bytes = uint64_t(volume.sizeX) * volume.sizeY * volume.sizeZ * volume.channels * (volume.isFloat ? 4 : 1);
	ZelIoSurface surface = openHolding(js, bytes, "volume");
	if (!surface)
		return nullptr;
	// This borrows the surface's memory, so the surface must stay held until makeVolumeImage
	// returns.
	volume.texels = ZelIoSurface_getPixels(surface);
	std::string error;
	ZelImage image = makeVolumeImage(volume, ZelImageFilter_Mipmap, ZelImageWrapMode_Repeat, &error);
	giveBack(surface);
	if (!image)
		ZEL_LOG("Error: the volume could not be made: %s", error.c_str());
	return image;
}

}

bool isTexelForm(json_object *js)
{
	json_object *value = nullptr;
	// Unlike member(), this accepts a "texels" key whose value is null; makeImageFromTexelForm
	// then rejects it with its type test.
	return json_object_is_type(js, json_type_object) && json_object_object_get_ex(js, "texels", &value);
}

ZelImage makeImageFromTexelForm(json_object *js)
{
	json_object *kind = nullptr;
	if (!isTexelForm(js) || !json_object_object_get_ex(js, "texels", &kind) || !json_object_is_type(kind, json_type_string)) {
		ZEL_LOG("Error: \"texels\" must name \"%s\" or \"%s\".", cubeMapTexels, volumeTexels);
		return nullptr;
	}
	const char *name = json_object_get_string(kind);
	if (strcmp(name, cubeMapTexels) == 0)
		return cubeMapFromForm(js);
	if (strcmp(name, volumeTexels) == 0)
		return volumeFromForm(js);
	ZEL_LOG("Error: \"texels\" is \"%s\", neither \"%s\" nor \"%s\".", name, cubeMapTexels, volumeTexels);
	return nullptr;
}

}
