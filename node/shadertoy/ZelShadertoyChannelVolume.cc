// node/shadertoy/ZelShadertoyChannelVolume.cc: the volume kind ("volume"): a channel reads the
// volume image the composition gives for its number, a still picture with no time of its own.
#include "node/shadertoy/ZelShadertoyChannelCube.h"

#include "graphics/ZelVolume.h"

namespace zel::shadertoyNode {

ChannelRead readVolume(const ChannelInputs &inputs)
{
	return readPictureInPlace(inputs, isVolumeImage);
}

}
