// node/shadertoy/ZelShadertoyChannelVolume.cc: the volume kind ("volume"): a channel reads the
// volume image the composition gives for its number, a still picture with no time of its own.
#include "node/shadertoy/ZelShadertoyChannelCube.h"

#include "graphics/ZelVolume.h"

namespace zel::shadertoyNode {

ChannelRead readVolume(const ChannelInputs &inputs)
{
	ChannelRead read;
	ZelImage picture = inputs.pictures[inputs.channel];
	if (!isVolumeImage(picture))
		return read;
	read.image = picture;
	read.readInPlace = true;
	read.upright = true;
	return read;
}

}
