// node/shadertoy/ZelShadertoySoundPass.cc
#include "node/shadertoy/ZelShadertoySoundPass.h"

#include "graphics/ZelImageRenderer.h"
#include "graphics/ZelShaderCompileLog.h"
#include "node/shadertoy/ZelShadertoyPasses.h"
#include "node/shadertoy/ZelShadertoyProgramText.h"
#include "platform/ZelGlContext.h"
#include "platform/ZelLog.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace zel::shadertoyNode {

namespace {

const char *const soundPassName = "Sound";

bool sameText(ZelText a, ZelText b)
{
	// Null and empty text count as equal, so a Common that goes from null to "" causes no rebuild.
	return strcmp(a ? a : "", b ? b : "") == 0;
}

// Keeps null, not "", for no errors, because drawSoundBlock takes any non-null compileErrors as a
// failed build. The pass owns the strdup copy, which is freed here on the next call.
void setErrors(Pass &pass, const std::string &errors)
{
	free(pass.compileErrors);
	pass.compileErrors = errors.empty() ? nullptr : strdup(errors.c_str());
}

}  // namespace

void buildSoundPass(Pass &pass, ZelText source, ZelText common)
{
	// A failed build also keeps its shader and texts, so the same faulty text returns here with
	// its errors still set instead of being compiled again for every block.
	if (pass.shader && sameText(pass.source, source) && sameText(pass.common, common))
		return;
	replaceRetained(pass.source, source);
	replaceRetained(pass.common, common);
	ZelShader shader = ZelShader_make("Shadertoy Sound Pass");
	replaceRetained(pass.shader, shader);
	pass.isCurrentForm = true;
	std::string errors;
	std::string fragment = makeSoundFragmentSource(source ? source : "", common ? common : "", errors);
	if (!errors.empty()) {
		setErrors(pass, errors);
		return;
	}
	// Errors left from an earlier text must go even when this one compiles, or drawSoundBlock
	// would keep returning null.
	setErrors(pass, "");
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, zel_image_make_shadertoy_program__vertexShader, nullptr,
		fragment.c_str());
	bool built = false;
	ZelGlContext_perform([&](ZelGlContext context) {
		built = ZelShader_upload(pass.shader, ZelMesh_IndividualTriangles, context, nullptr);
	});
	if (built)
		return;
	std::string log;
	if (char *said = ZelShader_getFragmentCompileLog(fragment.c_str())) {
		log = said;
		free(said);
	}
	setErrors(pass, userFacingLog(log, soundPassName));
}

ZelImage drawSoundBlock(Pass &pass, ZelInteger block, ZelInteger rate, ZelPoint4d date)
{
	if (!pass.shader || pass.compileErrors)
		return nullptr;
	// The bounds also keep the sample offset within a 32-bit int: 4096 · 512 · 512 =
	// 1,073,741,824.
	if (block < 0 || block > largestSoundBlock || rate < 1 || rate > 1000000) {
		ZEL_LOG("Sound block %lld at %lld samples a second is no block of a sound", static_cast<long long>(block),
			static_cast<long long>(rate));
		return nullptr;
	}
	// Block 2 at 44100 samples a second starts at sample 2 · 262144 = 524288, so seconds is about
	// 11.889. Dividing as doubles keeps the fraction.
	const ZelInteger first = block * soundSide * soundSide;
	const double seconds = double(first) / double(rate);
	ZelShader shader = pass.shader;
	ZelShader_setUniform_ZelReal(shader, "iTimeOffset", seconds);
	ZelShader_setUniform_ZelInteger(shader, "iSampleOffset", first);
	ZelShader_setUniform_ZelReal(shader, "iBlockOffset", seconds);
	ZelShader_setUniform_ZelReal(shader, "iSampleRate", double(rate));
	ZelShader_setUniform_ZelPoint4d(shader, "iDate", date);
	// Drawn over transparent black, without blending: each byte is the one the program wrote.
	return ZelImageRenderer_render(shader, soundSide, soundSide, ZelImageColorDepth_8);
}

}  // namespace zel::shadertoyNode
