// graphics/ZelVolume.h: volumes as images: a GL_TEXTURE_3D that a channel reads as a
// sampler3D. The image's width and height are the volume's x and y sizes; its depth is the
// caller's to keep (the channel's resolution needs it). Images are made with a count of 0 and
// the caller retains them; the texture is the image's own (not pooled), deleted with it, and
// carries its filter and wrap itself, on all three axes, so the channel may bind it with
// ZelShader_setUniform_ZelImage. Any thread: each call performs its GL work itself.
#pragma once

#include "graphics/ZelImage.h"
#include "graphics/ZelImageFilter.h"
#include "graphics/ZelImageWrapMode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// A volume's texels as they are read from its file: x fastest, then y, then z.
struct VolumeTexels
{
	uint32_t sizeX = 0;
	uint32_t sizeY = 0;
	uint32_t sizeZ = 0;
	unsigned channels = 0;  // 1 or 4 with 8 bits; 1, 3 or 4 with floats
	bool isFloat = false;   // 32-bit floats, else 8-bit unsigned normalised
	const void *texels = nullptr;  // sizeX·sizeY·sizeZ texels
};

// A 3D texture of the volume, as the site makes it: one channel reads as (v, 0, 0, 1), the
// texture is sizeY deep (the file's first sizeY slices; a volume less deep than that is
// refused), its mipmap levels stop at log2(sizeX), and `filter` and `wrap` (clamp or repeat,
// on all three axes) are its own. Null with `error` set on failure.
ZelImage makeVolumeImage(const VolumeTexels &volume, ZelImageFilter filter, ZelImageWrapMode wrap, std::string *error);

// Whether the image is a volume, and the z size of the volume it was made from (kept as the
// image's free-callback context, which its deleting callback does not use); 0 for another image.
bool isVolumeImage(ZelImage image);
uint32_t volumeSizeZ(ZelImage image);

// The volume's texels as floats (4 per texel, RGBA as a lookup returns them), x fastest, over
// the texture's depth; empty for anything else. For tests and checks.
std::vector<float> readVolumeTexels(ZelImage volume, uint32_t depth);

}
