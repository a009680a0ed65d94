// node/shadertoy/ZelShadertoyPasses.cc
#include "node/shadertoy/ZelShadertoyPasses.h"

#include "graphics/ZelShaderCompileLog.h"
#include "node/shadertoy/ZelShadertoyChannelCube.h"
#include "node/shadertoy/ZelShadertoyChannels.h"
#include "node/shadertoy/ZelShadertoyProgramText.h"
#include "platform/ZelGlContext.h"
#include "values/ZelPoint3d.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace zel::shadertoyNode {

// Turns a pass's texts into a compiled shader and feeds it the uniforms of each frame. buildPass
// compares the texts and a shape key with those the pass holds; on a difference it stores them,
// has makeFragmentSource wrap them and compiles the result. Errors from the site's rules or from
// the driver both end up in pass.compileErrors. setUniforms relies on the shader and the
// isCurrentForm that buildPass left in the pass.
const char *const passNames[maxPassCount] = {"Buffer A", "Buffer B", "Buffer C", "Buffer D", "Image"};
const char *const cubePassName = "Cube A";

namespace {

// Compiles the pass's program now, so that what the compiler says can reach the user as
// such, with the lines of the program's file.
void compile(Pass &pass, const char *fragment, const char *passName)
{
	// Cleared first, so that a successful build leaves null here.
	free(pass.compileErrors);
	pass.compileErrors = nullptr;
	bool built = false;
	ZelGlContext_perform([&](ZelGlContext context) {
		built = ZelShader_upload(pass.shader, ZelMesh_IndividualTriangles, context, nullptr);
	});
	if (built)
		return;
	// The upload yields only success or failure, so the log is fetched from the fragment text; an
	// empty log still becomes a message, as userFacingLog then says that the program did not link.
	std::string log;
	if (char *said = ZelShader_getFragmentCompileLog(fragment)) {
		log = said;
		free(said);
	}
	pass.compileErrors = strdup(userFacingLog(log, passName).c_str());
}

bool sameText(ZelText a, ZelText b)
{
	// Null and empty count as equal: a Common text going from one to the other causes no rebuild.
	return strcmp(a ? a : "", b ? b : "") == 0;
}

}

void clearPass(Pass &pass)
{
	// A null shader is enough to make the next buildPass build again, even for the same texts.
	ZelRelease(pass.shader);
	ZelText_release(pass.source);
	ZelText_release(pass.common);
	free(pass.compileErrors);
	pass.shader = nullptr;
	pass.source = nullptr;
	pass.common = nullptr;
	pass.compileErrors = nullptr;
}

namespace {

// A shape as one number: two bits a channel (2D, cube, 3D), then the pass's kind.
unsigned shapeKey(const PassShape &shape)
{
	// Channel c takes bits 2c and 2c+1, and bit 8 marks a cube pass: a cube on channel 1 and a 3D
	// texture on channel 2 give 4 + 32 = 36, or 292 in a cube pass.
	unsigned key = shape.cubePass ? 1u << 8 : 0;
	for (unsigned c = 0; c < 4; ++c) {
		const char *type = shape.samplers[c] ? shape.samplers[c] : "sampler2D";
		key |= (strcmp(type, "samplerCube") == 0 ? 1u : strcmp(type, "sampler3D") == 0 ? 2u : 0u) << (2 * c);
	}
	return key;
}

}

PassShape passShapeOf(const Binding *bindings, bool cubePass)
{
	PassShape shape;
	shape.cubePass = cubePass;
	for (unsigned c = 0; bindings && c < channelCount; ++c)
		shape.samplers[c] = samplerTypeForKind(channelKind(bindings[c].source).name);
	return shape;
}

void buildPass(Pass &pass, ZelText source, ZelText common, const char *passName)
{
	buildPass(pass, source, common, passName, PassShape());
}

void buildPass(Pass &pass, ZelText source, ZelText common, const char *passName, const PassShape &shape)
{
	// The same texts again (published inputs passed on with all the others) change nothing.
	const unsigned key = shapeKey(shape);
	// A pass that failed to compile keeps its shader too, so the same failing text is not compiled
	// again and its errors stay. `source`, unlike `common`, must not be null.
	if (pass.shader && pass.source && strcmp(pass.source, source) == 0 && sameText(pass.common, common) && pass.shape == key)
		return;
	pass.shape = key;
	replaceRetained(pass.source, source);
	replaceRetained(pass.common, common);
	ZelShader shader = ZelShader_make("Shadertoy Program");
	replaceRetained(pass.shader, shader);
	bool currentForm = true;
	std::string siteErrors;
	std::string fragment = makeFragmentSource(source, common ? common : "", currentForm, siteErrors, passName, shape);
	pass.isCurrentForm = currentForm;
	// The pass now has a shader without any source, so compileErrors, not a non-null shader, tells
	// whether it can draw.
	if (!siteErrors.empty()) {
		// Refused as the site refuses it: the driver is not asked.
		free(pass.compileErrors);
		pass.compileErrors = strdup(siteErrors.c_str());
		return;
	}
	// The vertex shader's GLSL version has to match the fragment header's: 330 for the current
	// form, 120 for the older.
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles,
		currentForm ? zel_image_make_shadertoy_program__vertexShader : zel_image_make_shadertoy_program__olderFormVertexShader,
		nullptr, fragment.c_str());
	compile(pass, fragment.c_str(), passName);
}

ZelPoint4d dateUniform(ZelTime moment)
{
	int64_t year = 0, month = 1, day = 0, hour = 0, minute = 0;
	double second = 0;
	if (!ZelTime_getComponents(moment, &year, nullptr, &month, &day, nullptr, nullptr, &hour, &minute, &second))
		return ZelPoint4d_make(0, 0, 0, 0);
	// 14:30:15.5 on 3 March gives month 2, day 3 and 50400 + 1800 + 15.5 = 52215.5 seconds.
	return ZelPoint4d_make(static_cast<float>(year), static_cast<float>(month - 1), static_cast<float>(day),
		static_cast<float>(hour * 3600 + minute * 60 + second));
}

void setUniforms(Pass &pass, ZelInteger width, ZelInteger height, ZelReal time, ZelReal timeDelta, ZelInteger frame,
	ZelReal frameRate, ZelPoint4d mouse, ZelPoint4d date, ZelImageAlpha alpha, bool keepColor, const ZelReal *channelTimes)
{
	ZelShader shader = pass.shader;
	ZelShader_setUniform_ZelPoint3d(shader, "iResolution", ZelPoint3d_make(width, height, 1));
	// Each form's header declares only one of these two names.
	ZelShader_setUniform_ZelReal(shader, pass.isCurrentForm ? "iTime" : "iGlobalTime", time);
	ZelShader_setUniform_ZelReal(shader, "iTimeDelta", timeDelta);
	ZelShader_setUniform_ZelInteger(shader, "iFrame", frame);
	ZelShader_setUniform_ZelReal(shader, "iFrameRate", frameRate);
	ZelShader_setUniform_ZelPoint4d(shader, "iMouse", mouse);
	ZelShader_setUniform_ZelPoint4d(shader, "iDate", date);
	ZelShader_setUniform_ZelReal(shader, "iSampleRate", 44100);
	ZelShader_setUniform_ZelBoolean(shader, "zelShadertoyKeepAlpha", alpha == ZelImageAlpha_Keep);
	// Takes precedence over the alpha choice: both footers return before they touch the alpha when
	// this is set.
	ZelShader_setUniform_ZelBoolean(shader, "zelShadertoyKeepColor", keepColor);
	setChannelUniforms(pass, channelTimes);
}

}
