// composition/glimra.h: the compiled composition glimra: width and height pass two Allow
// Changes nodes and reach a Make Image with Shadertoy node with the time, which renders a
// constant program into the published output image. Its graph (its own four nodes, six
// cables, five chains) is described in glimraGraph.cc; composition/common makes of it
// everything the runtime finds by name.
#pragma once

#include "platform/ZelExport.h"

#include <stdbool.h>

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const glimra__moduleDetails;

// Present because the composition draws: its process loads the GL driver early.
ZEL_EXPORT extern const bool zelCompositionDraws;

ZEL_END_C

#ifdef __cplusplus
namespace glimra {

// The fragment program the composition renders unless the runner sets another.
extern const char *const fragmentShaderSource;

}
#endif
