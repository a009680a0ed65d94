// graphics/ZelShaderCompileLog.cc
#include "graphics/ZelShaderCompileLog.h"

#include "graphics/ZelImageGl.h"
#include "platform/ZelGlContext.h"
#include "platform/ZelGlslScan.h"

#include <cstdlib>
#include <cstring>
#include <string>

char *ZelShader_getFragmentCompileLog(const char *fragmentSource)
{
	if (!fragmentSource)
		return nullptr;
	// Refused by the same rule, and in the same words, as the shader pool refuses it: the
	// driver never sees what it could not take.
	if (auto refusal = zel::gl::checkCompileSize(fragmentSource, zel::gl::compileSizeLimits()))
		return strdup(refusal->c_str());
	char *log = nullptr;
	ZelGlContext_perform([&](ZelGlContext) {
		GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
		if (!shader) {
			log = strdup("The fragment stage couldn't be made.");
			return;
		}
		glShaderSource(shader, 1, &fragmentSource, nullptr);
		GLint compiled = GL_FALSE;
		// On the compile thread's deep stack, as every compile: a long expression that compiles
		// there would overflow this thread's.
		zel::gl::runOnCompileThread([&] {
			glCompileShader(shader);
			glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
		});
		if (!compiled) {
			GLint length = 0;
			glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
			std::string text(static_cast<size_t>(length > 1 ? length : 1), '\0');
			glGetShaderInfoLog(shader, length, nullptr, text.data());
			log = strdup(text.c_str());
		}
		glDeleteShader(shader);
	});
	return log;
}
