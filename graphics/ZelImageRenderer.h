// graphics/ZelImageRenderer.h: draws a shader over a full-frame quad into a new texture of a
// given size and colour depth: how every image of the system is produced or converted. One
// process-wide set of GL objects (a vertex array, the quad's buffer, a framebuffer) is made
// on first use. Any thread; the draw runs inside ZelGlContext_perform.
#pragma once

#include "platform/ZelExport.h"
#include "graphics/ZelImage.h"
#include "graphics/ZelImageColorDepth.h"
#include "graphics/ZelShader.h"

#include <stdbool.h>
#include <stdint.h>

// Carries nothing: the renderer has no per-call state.
typedef void *ZelImageRenderer;

ZEL_BEGIN_C

ZEL_EXPORT extern const char *const ZelImageRenderer__moduleDetails;

ZEL_EXPORT ZelImageRenderer ZelImageRenderer_make(void);
ZEL_EXPORT ZelImage ZelImageRenderer_draw(ZelImageRenderer renderer, ZelShader shader, uint32_t pixelsWide,
	uint32_t pixelsHigh, ZelImageColorDepth colorDepth);
// A new image (count 0), or null for a zero size (without touching GL) or a failed draw.
ZEL_EXPORT ZelImage ZelImageRenderer_render(ZelShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
	ZelImageColorDepth colorDepth);
// The same drawn over opaque black, with the program's alpha not written: every pixel is
// opaque, and where the program discards the image is black, as on a canvas without alpha.
ZEL_EXPORT ZelImage ZelImageRenderer_renderOpaque(ZelShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
	ZelImageColorDepth colorDepth);
// The general form: the surface identifier with `outputToIOSurface`, else the texture name
// (not wrapped: the caller wraps or frees it); 0 on failure. A new target is cleared first;
// `outputToSpecifiedTexture` is drawn over as it is.
ZEL_EXPORT uint32_t ZelImageRenderer_draw_internal(ZelShader shader, uint32_t pixelsWide, uint32_t pixelsHigh,
	ZelImageColorDepth colorDepth, bool outputToIOSurface, bool outputToGlTextureRectangle,
	uint32_t outputToSpecifiedTexture);

ZEL_END_C

// Deletes the process-wide GL objects (run when the composition stops for good; the next draw
// makes them again).
void ZelImageRenderer_fini();
