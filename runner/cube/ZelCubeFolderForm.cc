// runner/cube/ZelCubeFolderForm.cc
#include "runner/cube/ZelCubeFolderForm.h"

#include "runner/cube/ZelCubeFaces.h"
#include "runner/cube/ZelVolumeFile.h"

#include <json-c/json.h>

namespace zel::cube {

namespace {

// Turns a channel's "cube" and "volume" JSON values into file names and sizes, taking a plain
// string as the short form and an array or object as the long one. Both readers clear the caller's
// result first, read into locals and hand over only a value that has passed whole, so a refusal
// leaves the result empty beside its message. The names in either form go through one test for
// usable text.
bool nonEmptyString(json_object *value, std::string &text)
{
	if (!json_object_is_type(value, json_type_string) || json_object_get_string_len(value) == 0)
		return false;
	// Copied by json-c's length, not up to a terminator, so that a zero byte inside the name is
	// still there for the search below.
	text.assign(json_object_get_string(value), size_t(json_object_get_string_len(value)));
	// A name with a zero byte in it would name another file than the one written.
	return text.find('\0') == std::string::npos;
}

}

std::string readCubeValue(json_object *value, std::array<std::string, 6> &faces)
{
	faces = {};
	std::string base;
	if (nonEmptyString(value, base)) {
		faces = faceFileNames(base);
		return {};
	}
	if (!json_object_is_type(value, json_type_array))
		return "\"cube\" must be six file names in an array (+X, -X, +Y, -Y, +Z, -Z) or one file name whose other "
			   "faces are named with _1 … _5";
	size_t count = json_object_array_length(value);
	if (count != 6)
		return "\"cube\" names " + std::to_string(count) + " files; a cube map has six faces (+X, -X, +Y, -Y, +Z, -Z)";
	std::array<std::string, 6> named;
	for (size_t i = 0; i < 6; ++i)
		if (!nonEmptyString(json_object_array_get_idx(value, i), named[i]))
			return "\"cube\"'s face " + std::to_string(i) + " is not a file name";
	faces = named;
	return {};
}

std::string readVolumeValue(json_object *value, VolumeValue &volume)
{
	volume = VolumeValue{};
	VolumeValue read;
	if (nonEmptyString(value, read.file)) {
		volume = read;
		return {};
	}
	if (!json_object_is_type(value, json_type_object))
		return "\"volume\" must be a volume file's name or {\"file\": …, \"size\": [x, y, z], \"channels\": 1 or 4}";
	json_object *file = nullptr, *size = nullptr, *channels = nullptr;
	if (!json_object_object_get_ex(value, "file", &file) || !nonEmptyString(file, read.file))
		return "\"volume\" has no \"file\" name";
	if (!json_object_object_get_ex(value, "size", &size) || !json_object_is_type(size, json_type_array) ||
		json_object_array_length(size) != 3)
		return "\"volume\"'s \"size\" must be [x, y, z]";
	uint32_t *sides[3] = {&read.sizeX, &read.sizeY, &read.sizeZ};
	for (size_t i = 0; i < 3; ++i) {
		// A JSON 2.0 is a double to json-c and is refused. The range is tested on the 64-bit
		// number, before the cast: 4294967297 would become 1 in 32 bits.
		json_object *side = json_object_array_get_idx(size, i);
		if (!json_object_is_type(side, json_type_int) || json_object_get_int64(side) < 1 ||
			json_object_get_int64(side) > maxVolumeSide)
			return "\"volume\"'s \"size\" must be three whole numbers from 1 to " + std::to_string(maxVolumeSide);
		*sides[i] = uint32_t(json_object_get_int64(side));
	}
	if (!json_object_object_get_ex(value, "channels", &channels) || !json_object_is_type(channels, json_type_int) ||
		(json_object_get_int64(channels) != 1 && json_object_get_int64(channels) != 4))
		return "\"volume\"'s \"channels\" must be 1 or 4";
	read.channels = unsigned(json_object_get_int64(channels));
	// Set for the object form alone: a plain file name leaves this false and the sides 0, as the
	// file's own header gives them.
	read.raw = true;
	volume = read;
	return {};
}

}
