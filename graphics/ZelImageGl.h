// graphics/ZelImageGl.h: GL for the graphics types (images, shaders, the renderer), with the
// names of the few enumerants that this system spells the older way. Internal to type/.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#ifndef GL_TEXTURE_RECTANGLE_EXT
#define GL_TEXTURE_RECTANGLE_EXT 0x84F5
#endif
