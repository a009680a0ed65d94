// runner/zelrun/ZelRunTiles.h: zelrun render of images larger than one draw (beyond 16384 a
// side, up to 1048576): the composition draws tile after tile (iResolution the whole size,
// fragCoord each pixel's place in it), and the image is written in bands of rows as the
// tiles of each band arrive (PNG row by row through libpng, EXR and raw frames band by band), so
// that it is never held whole. A program with buffer passes is refused, with the reason.
// The main thread of the command.
#pragma once

#include "runner/zelrun/ZelRun.h"
#include "runner/zelrun/ZelRunQuality.h"

namespace zel::run {

// The largest side of an image drawn in tiles: past 2^20, pixel coordinates lose their exact
// place in the program's floats.
constexpr long largestTiledSide = 1L << 20;

// Whether render draws in tiles: a Shadertoy-form program (--shader, --shadertoy) with a side
// beyond one draw's, or --tile-size given. Any other program keeps to one draw's size.
bool drawsInTiles(const ImageSettings &settings, const ProgramInputs &program, const QualityOptions *quality);

int renderTiles(const Common &common, ImageSettings settings, ProgramInputs &program, FrameTime at, double fps,
	const std::string &output, const QualityOptions &quality);

}  // namespace zel::run
