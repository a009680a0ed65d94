// fuzz/FuzzGlslScan.cc: the hand scans of GLSL and of compile logs on arbitrary bytes, as a
// program's text reaches them from anyone. Each must answer without crashing or recursing;
// a refusal must read as a located line of a compile log, which is how it is reported.
#include "platform/ZelGlslScan.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string_view text(reinterpret_cast<const char *>(data), size);
	(void)zel::gl::layoutDeclarations(text);
	(void)zel::gl::glslVersion(text);
	(void)zel::gl::locateLogLine(text);
	(void)zel::gl::liftGeometryLine(text);
	// Small limits, so that the refusals are reached as well as the ordinary answers.
	for (zel::gl::CompileSizeLimits limits : {zel::gl::compileSizeLimits(), zel::gl::CompileSizeLimits{64, 16, 3}}) {
		if (auto refusal = zel::gl::checkCompileSize(text, limits))
			if (!zel::gl::locateLogLine(*refusal))
				abort();
	}
	return 0;
}
