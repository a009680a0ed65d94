// node/shadertoy/ZelShadertoyChannelPicture.cc: the picture kinds ("file", "fileRed"): a
// channel reads the image the composition gives for its number, a still picture with no time
// of its own; "fileRed" its first channel alone, as the site uploads four of its grey textures
// (one channel, so that a lookup gives (v, 0, 0, 1)). Its sampled copy is made when the image
// or the settings change.
#include "node/shadertoy/ZelShadertoyChannels.h"

namespace zel::shadertoyNode {

ChannelRead readPicture(const ChannelInputs &inputs)
{
	ChannelRead read;
	read.image = inputs.pictures[inputs.channel];
	return read;
}

ChannelRead readPictureRed(const ChannelInputs &inputs)
{
	ChannelRead read = readPicture(inputs);
	read.redOnly = true;
	return read;
}

}
