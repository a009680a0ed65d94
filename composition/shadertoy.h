// composition/shadertoy.h: the compiled composition shadertoy: a fragment program written for
// the Shadertoy site (a Common text, up to four buffer passes and the Image pass, each
// channel bound to a picture, a buffer or the keyboard), with everything the site feeds it
// published as inputs, rendered into the published output image. Its graph (one program node,
// a cable for each published input and one for the image, three chains) is described in
// shadertoyGraph.cc; composition/common makes of it everything the runtime finds by name.
#pragma once

#include "platform/ZelExport.h"

#include <stdbool.h>

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const shadertoy__moduleDetails;

// Present because the composition draws: its process loads the GL driver early.
ZEL_EXPORT extern const bool zelCompositionDraws;

ZEL_END_C

#ifdef __cplusplus
namespace shadertoy {

// The program the composition renders unless the runner sets another.
extern const char *const defaultProgram;

}
#endif
