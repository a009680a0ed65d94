// runner/cube/ZelCubeFolderForm.h: a channel's cube map or volume as the folder form gives it
// in its JSON. A cube map is "cube": [six files, in the site's face order +X, −X, +Y, −Y, +Z,
// −Z] or "cube": "base.ext" (the other faces base_1.ext … base_5.ext). A volume is
// "volume": "file.bin" (the site's format, with its header) or "volume": {"file": …,
// "size": [x, y, z], "channels": 1 or 4} (raw 8-bit texels alone). Names are returned as
// written: the caller resolves them against the folder with its own rules. Pure, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct json_object;

namespace zel::cube {

// The six face files of a "cube" value, in face order. Empty on success, else why the value
// is not a cube map (the caller adds where it was).
std::string readCubeValue(struct json_object *value, std::array<std::string, 6> &faces);

struct VolumeValue
{
	std::string file;
	bool raw = false;  // the texels alone, with the size and channels below
	uint32_t sizeX = 0, sizeY = 0, sizeZ = 0;
	unsigned channels = 0;
};
// A "volume" value. Empty on success, else why not.
std::string readVolumeValue(struct json_object *value, VolumeValue &volume);

}
