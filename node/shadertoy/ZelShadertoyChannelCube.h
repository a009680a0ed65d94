// node/shadertoy/ZelShadertoyChannelCube.h: the channel kinds that a program samples with
// another sampler type than sampler2D: a cube-map picture ("cubemap", samplerCube), the
// program's own Cube A pass ("cubeA", samplerCube) and a volume ("volume", sampler3D). Their
// images are read in place and already the right way up (a flipped cube map was uploaded
// flipped, a volume is never flipped), so no copy is made; the filter of the reading pass
// is applied when bound. Called on the thread of the node's event.
#pragma once

#include "node/shadertoy/ZelShadertoyChannels.h"
#include "node/shadertoy/ZelShadertoyCubePass.h"

namespace zel::shadertoyNode {

// The picture the composition gives for the channel, a cube-map image (makeCubeMapImage) or
// a volume image (makeVolumeImage); anything else reads nothing, so that a 2D picture is
// never bound to a samplerCube or sampler3D (GL would read black without saying why).
// The picture the composition gives for the channel's number, read in place the right way up,
// when `isKind` says it is of the kind; otherwise nothing.
ChannelRead readPictureInPlace(const ChannelInputs &inputs, bool (*isKind)(ZelImage));
ChannelRead readCubeMap(const ChannelInputs &inputs);  // ZelShadertoyChannelCube.cc
ChannelRead readVolume(const ChannelInputs &inputs);   // ZelShadertoyChannelVolume.cc
// What a channel reading Cube A binds: the copy drawn last. Drawn anew every frame.
ChannelRead readCubeA(const CubePass &pass);
// The same of the instance's Cube A pass; nothing while it has none.
ChannelRead readCubeAOfInstance(const ChannelInputs &inputs);

// iChannelResolution of what a channel reads, as the site gives it: a volume (x, y, z), a
// cube-map picture (0, 0, 0), Cube A (size, size, 1), any other image (width, height, 1),
// nothing (0, 0, 0).
ZelPoint3d channelResolution(ZelImage image);

// The GLSL sampler type a channel of the named kind is declared with: "samplerCube" for
// "cubemap" and "cubeA", "sampler3D" for "volume", else "sampler2D" (empty channels
// included). The sound pass declares a volume sampler2D, as the site does: see
// soundPassSamplerType.
const char *samplerTypeForKind(const char *kindName);
const char *soundPassSamplerType(const char *kindName);

}
