// graphics/ZelImageTexels.h: cube maps and volumes as they cross from another process: the
// interprocess form of an image input that holds one, read by ZelImage_makeFromJson. The
// texels travel in a shared-memory surface (platform/ZelSurfaceFormat.h) whose pixel rows are
// plain storage: the bytes below, one after another from the first row, the rest zero.
//
//   {"texels": "cubeMap", "ioSurface": id, "size": n, "vflip": true|false}
//       the six faces' pictures in file order (+X, −X, +Y, −Y, +Z, −Z before the flip), each
//       n×n straight 8-bit RGBA, top row first; a surface n wide and 6·n high. Made as
//       makeCubeMapImage makes it, with mipmaps.
//   {"texels": "volume", "ioSurface": id, "size": [x, y, z], "channels": c, "float": false|true}
//       x·y·z texels of c channels, 8-bit or 32-bit float, x fastest, then y, then z; a
//       surface of any shape that holds them. Made as makeVolumeImage makes it, with mipmaps.
//
// The reader checks every number against the surface before a byte is read, copies the
// texels into a texture and signals the surface, as a picture's import does. Any thread.
#pragma once

#include "graphics/ZelImage.h"

#include <cstdint>

struct json_object;

namespace zel {

// The "texels" names of the forms above.
constexpr const char *cubeMapTexels = "cubeMap";
constexpr const char *volumeTexels = "volume";

// Whether the JSON is one of the forms above (it has "texels").
bool isTexelForm(json_object *js);

// The image the form names, with a count of 0; null (logged, with why) for a malformed form, a
// surface that is gone or does not hold what the form says, or a texture that could not be made.
ZelImage makeImageFromTexelForm(json_object *js);

}
