// platform/ZelGlContext.h: the process's one GL context. All GL work runs inside
// ZelGlContext_perform, which serialises its users; a nested call on the same thread runs at
// once. Also the shader-file records that feed shader sources to the graphics types, the
// collection of compile issues, and the expansion of include(name) directives from the
// project's GLSL libraries.
#pragma once

#include "platform/ZelLog.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct ZelGlContextData;                                  // EGL stays in ZelGlContext.cc
// The context handed to perform blocks; every GL call in a block goes to it.
typedef ZelGlContextData *ZelGlContext;

// Runs `work` with exclusive use of the shared context, current on the calling thread, and
// returns after it has run. A block may call ZelGlContext_perform again: the nested call runs
// at once on the same context. When the context cannot be made (no EGL, no driver), the
// problem is logged once and `work` does not run, so callers keep their neutral results.
void ZelGlContext_perform(const std::function<void(ZelGlContext)> &work);

// Whether the calling thread is inside a perform block now.
bool ZelGlContext_isCurrent();

// Starts making the shared context on a thread of its own, so that the driver loads while the
// process does other work (a composition's start-up waits on its runner's hand-shake); the
// first perform block waits for it if it is not done. Once per process; later calls do nothing.
void ZelGlContext_prepare();
// Waits for a ZelGlContext_prepare that may still run: before the process returns from main,
// so that no thread is inside the driver while it exits.
void ZelGlContext_waitUntilPrepared();

namespace zel::gl {
// How many perform blocks have started in this process (for tests that check that something
// did not touch GL).
uint64_t performCount();
}

// Logs every pending GL error of `context` with the caller's file, line and function
// (defined with the pools, where GL is at hand).
void _VGL(ZelGlContext context, const char *file, int line, const char *function);

namespace zel::gl {

// The one way GL errors are read (defined with the pools, where GL is at hand). Inside a
// perform block.
//
// Drains the errors pending on the current context and logs each with the call that caused
// it (`call`, as the caller names it) and the caller's file, line and function. Returns the
// first error, or 0 when there was none. At most `maxErrors` are read: without a current
// context glGetError answers an error on every call, so an unbounded drain never ends.
constexpr int maxErrors = 16;
uint32_t checkErrors(const char *call, const char *file, int line, const char *function);
// Drains the pending errors without logging them, so that the next check sees only what the
// calls after it caused. Returns how many there were.
int clearErrors();
// Whether the framebuffer bound to `target` (GL_FRAMEBUFFER, GL_DRAW_FRAMEBUFFER …) can be
// drawn into; when not, logs its status with `what` (the attachment that was made).
bool checkFramebuffer(uint32_t target, const char *what, const char *file, int line, const char *function);

// Runs `work` on the compile thread, with the shared context current there, and returns when
// it has run. For the driver's compiler and linker, which recurse once per operator of an
// expression: a long sum in a shader source goes deeper than a pool thread's stack. The caller
// is inside a perform block (its context is handed to the compile thread meanwhile); `work`
// makes GL calls only and must not perform. A crash inside `work` says on standard error that
// a shader was being compiled.
void runOnCompileThread(const std::function<void()> &work);
// The compile thread's stack size in bytes.
size_t compileThreadStackSize();

}

#define ZEL_GL_CHECK(call) zel::gl::checkErrors(call, __FILE_NAME__, __LINE__, ZEL_FUNCTION)
#define ZEL_GL_CHECK_FRAMEBUFFER(target, what) \
	zel::gl::checkFramebuffer(target, what, __FILE_NAME__, __LINE__, ZEL_FUNCTION)

// A named shader of up to three stages, as the graphics types take it. The expanded sources
// have their include(name) directives replaced by the libraries' text.
class ZelShaderFile
{
public:
	enum Stage { Vertex = 0, Geometry = 1, Fragment = 2 };

	ZelShaderFile(std::string name, std::string vertexSource, std::string geometrySource,
		std::string fragmentSource);

	std::string name() const { return shaderName; }
	// The GLSL text of the stage, ready to compile; empty for a stage the file lacks.
	std::string expandedVertexSource() const;
	std::string expandedGeometrySource() const;
	std::string expandedFragmentSource() const;

private:
	std::string shaderName;
	std::string vertexSource;
	std::string geometrySource;
	std::string fragmentSource;
};

// Problems found while compiling or linking a shader, for showing to whoever wrote it.
// Any thread.
class ZelShaderIssues
{
public:
	static constexpr int NoLine = -1;

	struct Issue
	{
		ZelShaderFile::Stage stage;
		int lineNumber;
		std::string message;
	};

	void addIssue(ZelShaderFile::Stage stage, int lineNumber, std::string message);
	std::vector<Issue> issues() const;

private:
	mutable std::mutex lock;
	std::vector<Issue> collected;
};

namespace zel::gl {

// The text of a GLSL library by name (ZelGlslAlpha, ZelGlslProjection, trianglePoint …), or
// null when there is none.
const char *glslLibrary(const std::string &name);

// Replaces every include(name) directive in `source` with the library's text, each library
// at most once per source (libraries may include others). An unknown name is reported to
// `issues` (or the log, without one) and left in place, so the compiler names it too.
std::string expandIncludes(const std::string &source, ZelShaderFile::Stage stage, ZelShaderIssues *issues);

}
