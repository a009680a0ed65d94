// node/shadertoy/ZelShadertoyChannelCube.cc: the cube-map kinds ("cubemap" and "cubeA"),
// and what the three kinds of other sampler types share.
#include "node/shadertoy/ZelShadertoyChannelCube.h"

#include "graphics/ZelCubeMap.h"
#include "graphics/ZelVolume.h"

#include <cstring>

namespace zel::shadertoyNode {

// Describes what a channel reads when it samples a cube map, a volume or Cube A, and gives the
// matching resolution and GLSL sampler type. The reads borrow their images without retaining them,
// and an empty read stands for a missing picture or one of the wrong kind.
ChannelRead readPictureInPlace(const ChannelInputs &inputs, bool (*isKind)(ZelImage))
{
	ChannelRead read;
	ZelImage picture = inputs.pictures[inputs.channel];
	if (!isKind(picture))
		return read;
	read.image = picture;
	read.readInPlace = true;
	read.upright = true;
	return read;
}

ChannelRead readCubeMap(const ChannelInputs &inputs)
{
	return readPictureInPlace(inputs, isCubeMapImage);
}

ChannelRead readCubeA(const CubePass &pass)
{
	ChannelRead read;
	read.image = pass.lastWritten();
	// Forces a rebind at every event. runsWithProgram stays false, so the channel's iChannelTime
	// is 0.
	read.changesEachFrame = true;
	read.readInPlace = true;
	read.upright = true;
	// Its mipmaps are made by the pass, after its six faces, not by the reader.
	return read;
}

ChannelRead readCubeAOfInstance(const ChannelInputs &inputs)
{
	const zel_image_make_shadertoy_program_CubeState *cube = inputs.instance.cube;
	// The pass may exist before it has drawn anything; both cases read nothing.
	if (!cube || !cube->pass.lastWritten())
		return {};
	return readCubeA(cube->pass);
}

ZelPoint3d channelResolution(ZelImage image)
{
	if (!image)
		return ZelPoint3d_make(0, 0, 0);
	// Uses the stored sizeZ, not the texture's depth: a 32×32×64 volume reports 64 though its
	// texture is 32 deep.
	if (isVolumeImage(image))
		return ZelPoint3d_make(float(image->pixelsWide), float(image->pixelsHigh), float(volumeSizeZ(image)));
	if (isCubeMapImage(image))
		return isFloatCubeMapImage(image) ? ZelPoint3d_make(float(image->pixelsWide), float(image->pixelsHigh), 1)
										  : ZelPoint3d_make(0, 0, 0);
	return ZelPoint3d_make(float(image->pixelsWide), float(image->pixelsHigh), 1);
}

const char *samplerTypeForKind(const char *kindName)
{
	if (!kindName)
		return "sampler2D";
	if (strcmp(kindName, "cubemap") == 0 || strcmp(kindName, "cubeA") == 0)
		return "samplerCube";
	if (strcmp(kindName, "volume") == 0)
		return "sampler3D";
	return "sampler2D";
}

// Only "cubemap" differs here; "cubeA", like "volume", is declared sampler2D in the sound pass.
const char *soundPassSamplerType(const char *kindName)
{
	return kindName && strcmp(kindName, "cubemap") == 0 ? "samplerCube" : "sampler2D";
}

}
