// node/shadertoy/ZelShadertoyInstance.h: what the files of the Shadertoy program node share:
// short names for the parts of its instance (node/zel.image.make.shadertoy.program.h holds
// them, as the composition sees them) and the one way a part takes a new retained value.
// Internal to the node; the functions of its files run on the thread of the node's event.
#pragma once

#include "node/zel.image.make.shadertoy.program.h"
#include "platform/ZelHeap.h"

namespace zel::shadertoyNode {

using Instance = zel_image_make_shadertoy_program_Instance;
using Pass = zel_image_make_shadertoy_program_Pass;
using Channel = zel_image_make_shadertoy_program_Channel;
using Feedback = zel_image_make_shadertoy_program_Feedback;
using Binding = zel_image_make_shadertoy_program_Binding;
using Passes = zel_image_make_shadertoy_program_Passes;
using Source = zel_image_make_shadertoy_program_Source;

constexpr unsigned channelCount = zel_image_make_shadertoy_program_channelCount;
constexpr unsigned bufferCount = zel_image_make_shadertoy_program_bufferCount;
constexpr unsigned maxPassCount = zel_image_make_shadertoy_program_maxPassCount;
constexpr unsigned imagePass = zel_image_make_shadertoy_program_imagePass;

// Retains `value`, then releases what `stored` held and keeps `value` there: the same value
// again is kept, not freed on the way.
template <typename T>
void replaceRetained(T &stored, T value)
{
	ZelRetain(const_cast<void *>(static_cast<const void *>(value)));
	ZelRelease(const_cast<void *>(static_cast<const void *>(stored)));
	stored = value;
}

}
