// bench/RawEgl.h: the floor the system's drawing is measured against: a bare surfaceless EGL
// context of its own (not the platform layer's) that draws one fragment program over a
// full-frame quad into a framebuffer object, optionally reads the pixels back, and writes
// them to a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::bench {

// The glimra program as the system compiles it: the Shadertoy header, then glimra's source.
std::string glimraFragmentSource();

class RawEgl
{
public:
	// Makes the context current on the calling thread and compiles `fragmentSource`.
	explicit RawEgl(const std::string &fragmentSource);
	~RawEgl();
	RawEgl(const RawEgl &) = delete;
	RawEgl &operator=(const RawEgl &) = delete;

	// Draws one frame at this size and time and waits until the pixels are done (llvmpipe
	// rasterises on its own threads, so a flush alone returns before any pixel is drawn).
	void draw(int width, int height, float time);
	// Reads the last frame back as BGRA, bottom row first.
	void readBack(int width, int height, std::vector<uint8_t> &pixels);

private:
	void resize(int width, int height);

	void *display = nullptr;
	void *context = nullptr;
	unsigned program = 0, vertexArray = 0, quad = 0, framebuffer = 0, texture = 0;
	int resolutionLocation = -1, timeLocation = -1;
	int textureWidth = 0, textureHeight = 0;
};

// Writes BGRA pixels, bottom row first, as an 8-bit RGBA PNG; `level` is zlib's (-1: libpng's
// default); `subFilter` filters every row by its left neighbour, as zelrun does up to level 2,
// instead of libpng's choice. False when the file cannot be written.
bool writePng(const std::vector<uint8_t> &bgra, int width, int height, const std::string &path, int level,
	bool subFilter = false);

}
