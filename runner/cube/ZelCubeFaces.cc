// runner/cube/ZelCubeFaces.cc
#include "runner/cube/ZelCubeFaces.h"

namespace zel::cube {

// Derives a cube map's six file names from the first, tells which file fills a GL face, and checks
// the sizes read from the six files. The functions share no state; names, widths and heights are
// indexed by file number.
std::array<std::string, 6> faceFileNames(const std::string &face0)
{
	size_t slash = face0.rfind('/');
	size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
	// The search covers the whole path, so the dot may lie in a folder's name: "a.b/sky" has its
	// dot at 1 but nameStart at 4, and the suffix goes to the end.
	size_t dot = face0.rfind('.');
	// A leading dot names a hidden file, not an extension (".jpeg" alone has none).
	size_t insertAt = dot == std::string::npos || dot <= nameStart ? face0.size() : dot;
	std::array<std::string, 6> names;
	names[0] = face0;
	for (unsigned i = 1; i < 6; ++i)
		names[i] = face0.substr(0, insertAt) + "_" + std::to_string(i) + face0.substr(insertAt);
	return names;
}

unsigned fileForFace(Face face, bool vflip)
{
	if (vflip && face == PositiveY)
		return 3;
	if (vflip && face == NegativeY)
		return 2;
	return static_cast<unsigned>(face);
}

std::string checkFaceSizes(const std::array<std::string, 6> &files, const std::array<unsigned, 6> &widths,
	const std::array<unsigned, 6> &heights)
{
	for (unsigned i = 0; i < 6; ++i)
		if (widths[i] == 0 || widths[i] != heights[i])
			return "the cube-map face " + files[i] + " is " + std::to_string(widths[i]) + "×" +
				std::to_string(heights[i]) + " pixels; a face must be square";
	// Each face is known to be square by now, so equal widths mean equal heights too.
	for (unsigned i = 1; i < 6; ++i)
		if (widths[i] != widths[0])
			return "the cube-map face " + files[i] + " is " + std::to_string(widths[i]) + "×" +
				std::to_string(heights[i]) + " pixels but " + files[0] + " is " + std::to_string(widths[0]) +
				"×" + std::to_string(heights[0]) + "; all six faces must be the same size";
	return {};
}

}
