// node/shadertoy/ZelShadertoyCubePass.h: the Shadertoy program's Cube A pass. Its program's
// `mainCubemap (out vec4 fragColor, in vec2 fragCoord, in vec3 rayOri, in vec3 rayDir)` is
// drawn into the six faces of a cube map each frame, in face order +X, −X, +Y, −Y, +Z, −Z,
// with the ray the site gives each pixel. The faces are 16-bit float RGBA, two copies (as a
// buffer's images): a frame draws into the copy not last written, which then becomes the last
// written, so the pass (and any buffer, which runs before it) reads the frame before, and the
// Image pass reads this frame's. Called on the thread of the node's event.
#pragma once

#include "graphics/ZelCubeMap.h"
#include "node/shadertoy/ZelShadertoyProgramText.h"
#include "platform/ZelHeap.h"

#include <cstdint>
#include <string>

namespace zel::shadertoyNode {

// The site's face size, and what a size may be here.
constexpr uint32_t defaultCubeSize = 1024;

// The end of its fragment stage is cubePassFooter (node/shadertoy/ZelShadertoyProgramText.h).

// The ray direction of face `face` (0..5) at s, t in −1..1 (s = 2·fragCoord.x/size − 1, t the
// same of y), before it is normalised: forward + s·right + t·up. These are the site's
// directions, and GL's cube-map lookup run backwards: sampling the finished faces along a
// direction reads the texel that was drawn with it.
struct CubeFaceFrame
{
	float forward[3];
	float right[3];
	float up[3];
};
CubeFaceFrame cubeFaceFrame(unsigned face);

class CubePass
{
public:
	// Both copies `size`×`size` a face, transparent black, as at the program's first frame or
	// a restart; a new size makes new copies. False with `error` set if they could not be made.
	bool clear(uint32_t size, std::string *error);
	// Lets go of both copies.
	void release();

	// The copy that readers bind (ZelShader_setUniform_ZelImageSampled with their filter): the
	// one drawn last. Null before clear.
	ZelImage lastWritten() const { return copies[current].get(); }
	uint32_t size() const { return faceSize; }

	// Draws `shader` (a program ending in cubePassFooter, its uniforms and channels set; a
	// channel reading Cube A bound to lastWritten()) into the six faces of the other copy,
	// which then becomes the last written; sets iResolution to (size, size, 1) and the face's
	// frame itself. With `mipmaps` (some pass reads Cube A with the mipmap filter) the copy's
	// mipmaps are made after the six faces. False if a face could not be drawn: the last
	// written copy stays as it was.
	bool draw(ZelShader shader, bool mipmaps);

	// What both copies take in GPU memory at a face size, with mipmaps when asked; it counts
	// toward what the buffers may take.
	static uint64_t memoryBytes(uint32_t size, bool mipmaps);

private:
	HeapRef<ZelImage> copies[2];
	unsigned current = 0;
	uint32_t faceSize = 0;
};

}

// What the instance keeps for its Cube A pass.
struct zel_image_make_shadertoy_program_CubeState
{
	zel::shadertoyNode::CubePass pass;
};
