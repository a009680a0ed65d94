// runner/cube/ZelCubeFaces.h: the file names of a cube-map picture's six faces, and which GL
// face each file fills. The site's JSON names a cube map by one file (face 0); the other five
// are the same name with "_1" … "_5" before the extension. Pure functions, any thread.
#pragma once

#include <array>
#include <string>

namespace zel::cube {

// GL's cube-map faces in the order of their enumerants (GL_TEXTURE_CUBE_MAP_POSITIVE_X + i).
enum Face { PositiveX = 0, NegativeX = 1, PositiveY = 2, NegativeY = 3, PositiveZ = 4, NegativeZ = 5 };

// The six file paths of the cube map whose face 0 is `face0`, in file order: `face0` itself,
// then "_1" … "_5" inserted before the extension of its last path element ("a/Basilica.jpeg"
// gives "a/Basilica_1.jpeg"; a name without an extension gets the suffix at its end; a dot
// in a folder's name is not an extension).
std::array<std::string, 6> faceFileNames(const std::string &face0);

// The file (0..5, in the order above) whose picture fills GL face `face`. Unflipped, file i
// fills face i. With the sampler's vflip, files 2 and 3 change places (file 3 becomes +Y,
// file 2 becomes −Y), and each face is also uploaded with its rows reversed (rowsReversed).
unsigned fileForFace(Face face, bool vflip);
// Whether a face's rows go to the texture last row of the file first (the sampler's vflip).
inline bool rowsReversed(bool vflip) { return vflip; }

// Checks the faces' sizes as read from their files (width and height of each, in file order):
// empty if all six are square and of one size, else what is wrong, naming the file by its
// path (`files` as faceFileNames gives them), for a message that also names the channel.
std::string checkFaceSizes(const std::array<std::string, 6> &files, const std::array<unsigned, 6> &widths,
	const std::array<unsigned, 6> &heights);

}
