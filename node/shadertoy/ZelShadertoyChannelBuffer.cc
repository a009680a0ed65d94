// node/shadertoy/ZelShadertoyChannelBuffer.cc: the buffer kinds ("bufferA" … "bufferD"): a
// channel reads what the buffer holds (node/shadertoy/ZelShadertoyBuffers.h): drawn already
// this frame if the buffer's pass comes before the reading pass, else as the frame before left
// it. A buffer is data drawn anew every frame, and runs with the program's time.
#include "node/shadertoy/ZelShadertoyChannels.h"

namespace zel::shadertoyNode {

ChannelRead readBuffer(const ChannelInputs &inputs)
{
	Feedback &feedback = inputs.instance.feedback[inputs.source - zel_image_make_shadertoy_program_BufferA];
	ChannelRead read;
	read.image = feedback.images[feedback.current];
	read.changesEachFrame = true;
	read.runsWithProgram = true;
	read.readInPlace = true;
	read.mipmapped = &feedback.mipmapped;
	return read;
}

}
