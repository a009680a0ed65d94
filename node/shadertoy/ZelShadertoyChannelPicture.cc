// node/shadertoy/ZelShadertoyChannelPicture.cc: the picture kind ("file"): a channel reads the
// image the composition gives for its number, a still picture with no time of its own. Its
// sampled copy is made when the image or the settings change.
#include "node/shadertoy/ZelShadertoyChannels.h"

namespace zel::shadertoyNode {

ChannelRead readPicture(const ChannelInputs &inputs)
{
	ChannelRead read;
	read.image = inputs.pictures[inputs.channel];
	return read;
}

}
