// node/shadertoy/ZelShadertoyBuffers.h: the feedback buffers of the Shadertoy program node.
// Each buffer pass draws into one of its buffer's two 32-bit float RGBA images, sized like the
// output, and the other keeps what it drew the frame before for the passes that read it then;
// the two change places after each draw. What the buffers may take in memory is bounded (see
// bufferMemoryError). Called on the thread of the node's event.
#pragma once

#include "node/shadertoy/ZelShadertoyInstance.h"

#include <string>

namespace zel::shadertoyNode {

// Lets go of the buffer's images: the buffer holds nothing until cleared again.
void releaseFeedback(Feedback &feedback);
// Two images of transparent black at the size; false if they could not be made.
bool clearFeedback(Instance &instance, Feedback &feedback, ZelInteger width, ZelInteger height);

// Whether some pass reads Cube A with mipmaps, which the pass then makes after its six faces.
bool cubeMipmaps(const Passes *passes);

// What the buffers take at a size, besides the output: two images each, a copy for each
// channel that reads a buffer upside down, and the mipmaps (a third more, for both images) of
// a buffer that a channel reads with them; with them, Cube A's two copies of its faces. Empty if that is within what they may take (8 GiB),
// else why not, as the user reads it. Null `passes` has no buffers.
std::string bufferMemoryError(const Instance &instance, const Passes *passes, ZelInteger width, ZelInteger height);

// Draws buffer pass `buffer` (its uniforms and channels set) into the image it read the frame
// before last, which then holds what the buffer drew last; false if the draw failed.
bool drawBufferPass(Instance &instance, unsigned buffer, ZelInteger width, ZelInteger height);

}
