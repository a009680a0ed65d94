// node/shadertoy/ZelShadertoyCubePass.cc
#include "node/shadertoy/ZelShadertoyCubePass.h"

#include "graphics/ZelShader.h"
#include "platform/ZelLog.h"

namespace zel::shadertoyNode {

// Fills a cube map one face at a time and swaps between two copies, so that a program can sample
// the previous frame while the next is drawn. clear makes both copies and must succeed before
// draw, which refuses an empty target; draw gives the shader each face's frame from cubeFaceFrame.
CubeFaceFrame cubeFaceFrame(unsigned face)
{
	// +X: (1, −t, −s); −X: (−1, −t, s); +Y: (s, 1, t); −Y: (s, −1, −t); +Z: (s, −t, 1);
	// −Z: (−s, −t, −1).
	static const CubeFaceFrame frames[6] = {
		{{1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
		{{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
		{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
		{{0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
		{{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
		{{0, 0, -1}, {-1, 0, 0}, {0, -1, 0}},
	};
	// An index above 5 takes the +X frame rather than reading past the table.
	return frames[face < 6 ? face : 0];
}

bool CubePass::clear(uint32_t size, std::string *error)
{
	// Both are made before any member changes, so a failure on the second leaves the old copies
	// and size usable.
	HeapRef<ZelImage> made[2];
	for (HeapRef<ZelImage> &copy : made) {
		copy = HeapRef<ZelImage>(makeFloatCubeMapImage(size, error));
		if (!copy)
			return false;
	}
	copies[0] = made[0];
	copies[1] = made[1];
	current = 0;
	faceSize = size;
	return true;
}

void CubePass::release()
{
	copies[0] = HeapRef<ZelImage>();
	copies[1] = HeapRef<ZelImage>();
	current = 0;
	faceSize = 0;
}

bool CubePass::draw(ZelShader shader, bool mipmaps)
{
	unsigned next = 1 - current;
	ZelImage target = copies[next].get();
	if (!shader || !target) {
		ZEL_LOG("Error: Cube A has no program or no faces to draw into.");
		return false;
	}
	// cubePassFooter divides by this: at size 4, pixel centres 0.5 to 3.5 give s from −0.75 to
	// 0.75.
	ZelShader_setUniform_ZelPoint3d(shader, "iResolution", ZelPoint3d_make(float(faceSize), float(faceSize), 1));
	for (unsigned face = 0; face < 6; ++face) {
		CubeFaceFrame frame = cubeFaceFrame(face);
		ZelShader_setUniform_ZelPoint3d(shader, "zelCubeForward",
			ZelPoint3d_make(frame.forward[0], frame.forward[1], frame.forward[2]));
		ZelShader_setUniform_ZelPoint3d(shader, "zelCubeRight", ZelPoint3d_make(frame.right[0], frame.right[1], frame.right[2]));
		ZelShader_setUniform_ZelPoint3d(shader, "zelCubeUp", ZelPoint3d_make(frame.up[0], frame.up[1], frame.up[2]));
		if (!drawCubeMapFace(shader, target, face))
			return false;
	}
	if (mipmaps)
		generateCubeMapMipmaps(target);
	// Not reached when a face fails, so readers never get a half-drawn copy.
	current = next;
	return true;
}

uint64_t CubePass::memoryBytes(uint32_t size, bool mipmaps)
{
	return 2 * cubeMapBytes(size, 8, mipmaps);
}

}
