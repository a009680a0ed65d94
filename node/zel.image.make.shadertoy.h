// node/zel.image.make.shadertoy.h: Make Image with Shadertoy: renders a fragment program in
// the Shadertoy convention into a new image. The node wraps the program in a header that
// declares the Shadertoy uniforms, keeps one shader per instance (rebuilt only when new source
// arrives), and feeds the uniforms from its ports on every event.
#pragma once

#include "platform/ZelExport.h"
#include "values/ZelBoolean.h"
#include "graphics/ZelImage.h"
#include "graphics/ZelImageColorDepth.h"
#include "values/ZelInteger.h"
#include "values/ZelPoint2d.h"
#include "values/ZelReal.h"
#include "graphics/ZelShader.h"
#include "values/ZelText.h"

#include <stdbool.h>

ZEL_BEGIN_C

// The instance data: a heap record, freed with free() when its count reaches 0.
struct zel_image_make_shadertoy_Instance
{
	ZelShader shader;  // Retained.
	float mouse[4];    // iMouse: x, y the current position in pixels; z, w the click position.
	bool mouseWasPressed;
};

ZEL_EXPORT extern const char *const zel_image_make_shadertoy__moduleDetails;
// Placed in front of every fragment source.
ZEL_EXPORT extern const char *const zel_image_make_shadertoy__ShaderHeader;
ZEL_EXPORT extern const char *const zel_image_make_shadertoy__shadertoyVertexShader;

ZEL_EXPORT struct zel_image_make_shadertoy_Instance *zel_image_make_shadertoy__nodeInstanceInit(ZelText fragmentShader);
ZEL_EXPORT void zel_image_make_shadertoy__nodeInstanceEvent(struct zel_image_make_shadertoy_Instance **instance,
	ZelText fragmentShader, bool fragmentShaderEvent, ZelReal GlobalTime, ZelImage Channel0, ZelImage Channel1,
	ZelImage Channel2, ZelImage Channel3, ZelInteger width, ZelInteger height, ZelImageColorDepth colorDepth,
	ZelPoint2d mousePosition, ZelBoolean mouseIsPressed, bool mousePositionEvent, bool mouseIsPressedEvent,
	ZelImage *shaderImage);
ZEL_EXPORT void zel_image_make_shadertoy__nodeInstanceFini(struct zel_image_make_shadertoy_Instance **instance);

// The composition's coordinates (x from -1 to 1, y from -h/w to h/w) in pixels from the
// lower left.
ZEL_EXPORT ZelPoint2d zel_image_make_shadertoy__convertToPixelCoordinate(ZelPoint2d point, float width, float height);

ZEL_END_C
