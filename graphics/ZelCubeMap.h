// graphics/ZelCubeMap.h: cube maps as images: a picture of six faces, as a channel reads it,
// and six floating-point faces that a pass draws into. A cube-map image is a ZelImage whose
// texture target is GL_TEXTURE_CUBE_MAP, with the face's size as its width and height, so a
// shader binds it as it binds any image (ZelShader_setUniform_ZelImage, or …Sampled for the
// reading pass's filter: a cube map has no wrap, its lookups are seamless across faces).
// Images are made with a count of 0 and the caller retains them; the texture is the image's
// own (not pooled) and is deleted with it. Any thread: each call performs its GL work itself.
#pragma once

#include "graphics/ZelImage.h"
#include "graphics/ZelImageFilter.h"
#include "graphics/ZelShader.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// The biggest face a cube map may have here (what GL promises at least, and what keeps six
// 32-bit float faces of it under 2 GiB).
constexpr uint32_t maxCubeFaceSize = 8192;

// The file (0..5) whose picture fills GL face `face` (0..5: +X, −X, +Y, −Y, +Z, −Z). Without
// the flip file i fills face i; with it files 2 and 3 change places.
unsigned cubeFileForFace(unsigned face, bool vflip);

// A cube map of six square 8-bit RGBA pictures of `size`×`size` pixels, in file order, each
// with its top row first as a picture file holds it (so 4·size·size bytes each). With `vflip`
// each face is uploaded with its rows reversed and files 2 and 3 change places, as the site
// uploads a flipped cube map; without it the rows go in as they are. `filter` is the
// texture's own (mipmaps made for ZelImageFilter_Mipmap). Null with `error` set on failure
// (a size of 0 or past maxCubeFaceSize, a missing face, GL refusing the texture).
ZelImage makeCubeMapImage(const std::array<const uint8_t *, 6> &files, uint32_t size, bool vflip,
	ZelImageFilter filter, std::string *error);

// Six faces of `size`×`size` 16-bit float RGBA, transparent black, linear filter, for a pass
// to draw into. Null with `error` set on failure.
ZelImage makeFloatCubeMapImage(uint32_t size, std::string *error);

// Draws `shader` (its uniforms set, for triangles, with a "position" attribute taking the
// full-frame quad) into face `face` (0..5) of a cube-map image, over what the face holds (a
// pass that writes every pixel needs no clear). False if the face cannot be drawn into or the
// shader cannot be activated, logged with why.
bool drawCubeMapFace(ZelShader shader, ZelImage cube, unsigned face);

// Whether the image is a cube map, and whether one of floating-point faces (a pass's).
bool isCubeMapImage(ZelImage image);
bool isFloatCubeMapImage(ZelImage image);

// Makes the mipmap levels of a cube-map image from its faces as they are now.
void generateCubeMapMipmaps(ZelImage cube);

// The six faces' pixels as 16-bit float RGBA converted to floats (4 per pixel, first row in
// memory first), or empty; the same for 8-bit images (values 0..1). For tests and checks.
std::array<std::vector<float>, 6> readCubeMapFaces(ZelImage cube);

// What a cube map of faces that size takes in GPU memory, in bytes, with its mipmaps (a third
// more) when asked.
uint64_t cubeMapBytes(uint32_t size, uint32_t bytesPerPixel, bool mipmaps);

}
