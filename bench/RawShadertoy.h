// bench/RawShadertoy.h: the floor the shadertoy composition is measured against: a bare
// surfaceless EGL context of its own, with the GL version the platform layer asks for, that
// compiles current-form programs exactly as the Shadertoy program node wraps them and draws
// them over a full-frame quad into textures of its own (8-bit or 32-bit float RGBA), with up
// to four textures bound as channels. No pools, no copies, no events: only the GL work.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zel::bench {

// The program the shadertoy composition renders unless told otherwise (its default).
std::string shadertoyDefaultProgram();

// The default program with a test that is never true, of a number never used before, so
// that no cache of compiled programs, in memory or on disk, in this process or another, can
// answer for it: each call is a new program to compile, drawing the same picture.
std::string neverSeenProgram();

// A heavy program in the current form: a ray-marched field of spheres over a rippled floor,
// with a normal, a soft shadow and fog for each pixel hit (about 120 ms a 1920x1080 frame on
// llvmpipe with two cores). What a long sequence on a render farm draws.
std::string heavyRayMarcher();

// The whole fragment stage the Shadertoy program node compiles for this program text (with
// the Common text, if any, in front), so that both sides compile the same thing.
std::string shadertoyFragmentSource(const std::string &program, const std::string &common = {});

// A program that reads buffers: a Common text, Buffers A to D and the Image pass. Each buffer
// reads the buffer before it on channel 0 (Buffer A reads Buffer D as the frame before left
// it) and itself, as the frame before left it, on channel 1; the Image pass shows Buffer D.
struct FivePassProgram
{
	std::string common;
	std::array<std::string, 4> buffers;
	std::string image;
};
const FivePassProgram &fivePassProgram();

// A program with a Cube A pass and an Image pass reading it: the Cube A pass colours each
// direction of the sky, the Image pass looks through the cube map along each pixel's ray.
// `cubeFragment` and `imageFragment` are their whole fragment stages, as the node compiles
// them (the Cube A pass ends in the node's own main for it; channel 0 of Image a samplerCube).
struct CubeProgram
{
	std::string cube, image;
	std::string cubeFragment, imageFragment;
};
const CubeProgram &cubeProgram();

class RawShadertoy
{
public:
	// Makes the context current on the calling thread.
	RawShadertoy();
	~RawShadertoy();
	RawShadertoy(const RawShadertoy &) = delete;
	RawShadertoy &operator=(const RawShadertoy &) = delete;

	// Compiles and links a fragment stage with the current form's vertex stage; throws when it
	// doesn't build. The program stays until the object goes.
	unsigned compile(const std::string &fragmentSource);
	void deleteProgram(unsigned program);

	// A texture of this size, RGBA8 or RGBA32F, sampled linearly and clamped.
	unsigned makeTexture(int width, int height, bool isFloat);

	// Draws the program into the texture with these uniforms and channel textures (0: none),
	// and flushes, as the renderer does. Nothing waits for the pixels: see finish().
	void draw(unsigned program, unsigned texture, int width, int height, float time, int frame, bool keepColor,
		const std::array<unsigned, 4> &channels = {});
	// A new 32-bit float texture holding the texture's texels, drawn texel for texel, as the
	// Shadertoy program node copies each buffer a pass reads; the caller deletes it.
	unsigned freshCopy(unsigned texture, int width, int height);
	void deleteTexture(unsigned texture);

	// Six faces of `size`, 16-bit float RGBA, sampled linearly, cleared to transparent black.
	unsigned makeCubeTexture(int size);
	// Draws the Cube A program into face `face` (0 … 5) of `cube` with the face's ray frame.
	void drawCubeFace(unsigned program, unsigned cube, unsigned face, int size, float time, int frame);
	// Draws the program into the texture with `cube` bound as its channel 0 (a samplerCube).
	void drawReadingCube(unsigned program, unsigned texture, int width, int height, float time, int frame, unsigned cube);

	// The draws after this are one tile of a larger image: iResolution is the whole size and
	// fragCoord starts at (x, y), as the program node draws a tile. A whole width of 0: none.
	void setTile(int wholeWidth, int wholeHeight, int x, int y)
	{
		tile = {wholeWidth, wholeHeight, x, y};
	}

	// Waits until every pixel drawn so far is done (llvmpipe rasterises on its own threads).
	void finish();
	// Reads the texture back as BGRA, bottom row first.
	void readBack(unsigned texture, int width, int height, std::vector<uint8_t> &pixels);

private:
	void *display = nullptr;
	void *context = nullptr;
	unsigned vertexArray = 0, quad = 0, framebuffer = 0, copyProgram = 0;
	std::vector<unsigned> programs, textures;
	std::array<int, 4> tile = {0, 0, 0, 0};
};

}
