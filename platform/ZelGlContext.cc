// platform/ZelGlContext.cc: the one EGL context of the process, on Mesa's surfaceless
// platform (no window system: every draw goes into a framebuffer object). The only file that
// includes <EGL/egl.h>.
#include "platform/ZelGlContext.h"

#include "platform/ZelLog.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

// For the compile thread's stack size (std::thread can't set one) and its crash report.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>

struct ZelGlContextData
{
	EGLDisplay display = EGL_NO_DISPLAY;
	EGLContext context = EGL_NO_CONTEXT;
};

namespace {

ZelGlContextData *createContext()
{
	auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
		eglGetProcAddress("eglGetPlatformDisplayEXT"));
	if (!getPlatformDisplay) {
		ZEL_LOG("Error: EGL has no eglGetPlatformDisplayEXT, so there is no surfaceless display.");
		return nullptr;
	}
	EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
	EGLint major = 0, minor = 0;
	if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
		ZEL_LOG("Error: couldn't initialise the surfaceless EGL display (EGL error 0x%x).", eglGetError());
		return nullptr;
	}
	if (!eglBindAPI(EGL_OPENGL_API)) {
		ZEL_LOG("Error: EGL has no desktop OpenGL (EGL error 0x%x).", eglGetError());
		return nullptr;
	}

	// Ask for the newest compatibility profile first; a driver that refuses it still gives the
	// default (compatibility) context, which is all that the sources need.
	const EGLint newest[] = {
		EGL_CONTEXT_MAJOR_VERSION, 4,
		EGL_CONTEXT_MINOR_VERSION, 5,
		EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
		EGL_NONE,
	};
	const EGLint fallback[] = {EGL_NONE};
	EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, newest);
	if (context == EGL_NO_CONTEXT)
		context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, fallback);
	if (context == EGL_NO_CONTEXT) {
		ZEL_LOG("Error: couldn't create the GL context (EGL error 0x%x).", eglGetError());
		return nullptr;
	}

	auto *data = new ZelGlContextData;
	data->display = display;
	data->context = context;
	return data;
}

// Made on first use and never destroyed: images may be released by other threads while the
// process exits, and tearing the driver down under them gains nothing.
ZelGlContextData *sharedContext()
{
	static ZelGlContextData *context = createContext();
	return context;
}

std::recursive_mutex &performLock()
{
	static auto *lock = new std::recursive_mutex;
	return *lock;
}

thread_local int performDepth = 0;
std::atomic<uint64_t> performs{0};

// Makes the context current for the outermost block and lets go of it after, so that the
// next thread to perform can take it (a context is current on one thread at a time).
class PerformScope
{
public:
	explicit PerformScope(ZelGlContextData *context) : context(context), lock(performLock())
	{
		if (performDepth++ == 0)
			current = eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, context->context);
		else
			current = true;
		if (!current)
			ZEL_LOG("Error: couldn't make the GL context current (EGL error 0x%x).", eglGetError());
	}
	~PerformScope()
	{
		if (--performDepth == 0)
			eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
	}
	PerformScope(const PerformScope &) = delete;
	PerformScope &operator=(const PerformScope &) = delete;

	bool isCurrent() const { return current; }

private:
	ZelGlContextData *context;
	std::lock_guard<std::recursive_mutex> lock;
	bool current = false;
};

// ---- The compile thread ------------------------------------------------------------------------

// Mesa's GLSL compiler and linker recurse once per operator of an expression: a sum of 32 768
// terms takes 13.5 MiB of stack (16 384 terms 6.8 MiB), where a pool thread has 8 MiB. 256 MiB
// takes sums of about 600 000 terms; only the pages that a compile touches take memory.
constexpr size_t compileStackSize = 256u << 20;
// The crash handler writes one fixed message; this leaves it room to spare.
constexpr size_t signalStackSize = 64u << 10;

// Read by the crash handler: initial-exec, so that reading it never allocates.
__attribute__((tls_model("initial-exec"))) thread_local bool compiling = false;
struct sigaction previousCrashAction;

void crashHandler(int signal, siginfo_t *, void *)
{
	if (compiling) {
		static const char message[] = "Error: crashed while compiling or linking a shader program "
									  "(inside the GL driver's compiler).\n";
		ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
		(void)written;
	}
	// Hand the signal on as if this handler had never been there.
	sigaction(signal, &previousCrashAction, nullptr);
	raise(signal);
}

struct CompileThread
{
	std::mutex lock;
	std::condition_variable changed;
	const std::function<void()> *work = nullptr;
	bool done = false;
	pthread_t thread{};
};

CompileThread &compileThread()
{
	static auto *thread = new CompileThread;
	return *thread;
}

// The alternate stack is the compile thread's own: a stack overflow leaves the handler no
// room on the stack that overflowed.
void installCrashReport()
{
	// Kept for the life of the thread, which is the life of the process.
	static void *signalStack = malloc(signalStackSize);
	stack_t alternate{};
	alternate.ss_sp = signalStack;
	alternate.ss_size = signalStackSize;
	if (!alternate.ss_sp || sigaltstack(&alternate, nullptr) != 0) {
		ZEL_LOG("Warning: no alternate signal stack for the compile thread; a crash there goes unexplained.");
		return;
	}
	struct sigaction action{};
	action.sa_sigaction = crashHandler;
	action.sa_flags = SA_SIGINFO | SA_ONSTACK;
	sigemptyset(&action.sa_mask);
	sigaction(SIGSEGV, &action, &previousCrashAction);
}

void *serveCompiles(void *)
{
	installCrashReport();
	ZelGlContextData *context = sharedContext();
	CompileThread &thread = compileThread();
	std::unique_lock<std::mutex> guard(thread.lock);
	for (;;) {
		thread.changed.wait(guard, [&] { return thread.work != nullptr; });
		const std::function<void()> *work = thread.work;
		guard.unlock();
		if (eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, context->context)) {
			compiling = true;
			(*work)();
			compiling = false;
			eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
		} else
			ZEL_LOG("Error: couldn't make the GL context current on the compile thread (EGL error 0x%x).", eglGetError());
		guard.lock();
		thread.work = nullptr;
		thread.done = true;
		thread.changed.notify_all();
	}
	return nullptr;
}

bool startCompileThread()
{
	CompileThread &thread = compileThread();
	pthread_attr_t attributes;
	pthread_attr_init(&attributes);
	pthread_attr_setstacksize(&attributes, compileStackSize);
	pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
	int error = pthread_create(&thread.thread, &attributes, serveCompiles, nullptr);
	pthread_attr_destroy(&attributes);
	if (error != 0) {
		ZEL_LOG("Warning: no compile thread (error %d): shaders compile on the calling thread.", error);
		return false;
	}
	pthread_setname_np(thread.thread, "zel.gl.compile");
	return true;
}

bool isIdentifierCharacter(char c)
{
	return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

void report(ZelShaderIssues *issues, ZelShaderFile::Stage stage, const std::string &message)
{
	if (issues)
		issues->addIssue(stage, ZelShaderIssues::NoLine, message);
	else
		ZEL_LOG("%s", message.c_str());
}

void expandInto(std::string &source, ZelShaderFile::Stage stage, ZelShaderIssues *issues,
	std::set<std::string> &included, int depth)
{
	static const std::string directive = "include(";
	size_t position = 0;
	while ((position = source.find(directive, position)) != std::string::npos) {
		if (position > 0 && isIdentifierCharacter(source[position - 1])) {
			position += directive.size();
			continue;
		}
		size_t nameStart = position + directive.size();
		size_t close = source.find(')', nameStart);
		if (close == std::string::npos) {
			report(issues, stage, "Syntax error in include: expected ')'.");
			return;
		}
		std::string name = source.substr(nameStart, close - nameStart);
		while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
			name.pop_back();
		while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front())))
			name.erase(name.begin());

		const char *library = zel::gl::glslLibrary(name);
		if (!library) {
			report(issues, stage, "Unknown include \"" + name + "\".");
			position = close + 1;
			continue;
		}
		std::string replacement;
		if (included.insert(name).second) {
			replacement = library;
			// Libraries include others; a cycle can't recurse for ever because each name is
			// expanded once, but a depth cap keeps a mistake from being costly.
			if (depth < 16)
				expandInto(replacement, stage, issues, included, depth + 1);
			replacement = "\n" + replacement + "\n";
		}
		source.replace(position, close + 1 - position, replacement);
		position += replacement.size();
	}
}

}

void ZelGlContext_perform(const std::function<void(ZelGlContext)> &work)
{
	performs.fetch_add(1, std::memory_order_relaxed);
	ZelGlContextData *context = sharedContext();
	if (!context) {
		static std::once_flag logged;
		std::call_once(logged, [] { ZEL_LOG("Error: there is no GL context, so nothing is drawn."); });
		return;
	}
	PerformScope scope(context);
	if (scope.isCurrent())
		work(context);
}

bool ZelGlContext_isCurrent()
{
	return performDepth > 0;
}

namespace {
std::mutex preparingMutex;
std::thread *preparing = nullptr;
bool prepareStarted = false;
}

void ZelGlContext_prepare()
{
	std::lock_guard lock(preparingMutex);
	if (prepareStarted)
		return;
	prepareStarted = true;
	try {
		preparing = new std::thread([] { sharedContext(); });
	} catch (const std::system_error &) {
		// No thread to spare: the first perform block makes the context instead.
	}
}

void ZelGlContext_waitUntilPrepared()
{
	std::lock_guard lock(preparingMutex);
	if (preparing && preparing->joinable())
		preparing->join();
}

ZelShaderFile::ZelShaderFile(std::string name, std::string vertexSource, std::string geometrySource,
	std::string fragmentSource)
	: shaderName(std::move(name)), vertexSource(std::move(vertexSource)),
	  geometrySource(std::move(geometrySource)), fragmentSource(std::move(fragmentSource))
{
}

std::string ZelShaderFile::expandedVertexSource() const
{
	return zel::gl::expandIncludes(vertexSource, Vertex, nullptr);
}

std::string ZelShaderFile::expandedGeometrySource() const
{
	return zel::gl::expandIncludes(geometrySource, Geometry, nullptr);
}

std::string ZelShaderFile::expandedFragmentSource() const
{
	return zel::gl::expandIncludes(fragmentSource, Fragment, nullptr);
}

void ZelShaderIssues::addIssue(ZelShaderFile::Stage stage, int lineNumber, std::string message)
{
	std::lock_guard<std::mutex> guard(lock);
	collected.push_back({stage, lineNumber, std::move(message)});
}

std::vector<ZelShaderIssues::Issue> ZelShaderIssues::issues() const
{
	std::lock_guard<std::mutex> guard(lock);
	return collected;
}

namespace zel::gl {

uint64_t performCount()
{
	return performs.load(std::memory_order_relaxed);
}

void runOnCompileThread(const std::function<void()> &work)
{
	static bool started = startCompileThread();
	ZelGlContextData *context = sharedContext();
	CompileThread &thread = compileThread();
	if (!started || !context || performDepth == 0 || pthread_equal(pthread_self(), thread.thread)) {
		work();
		return;
	}

	// The caller holds the perform lock, so no other thread uses the context meanwhile; it
	// only lends the context to the compile thread (a context is current on one thread at
	// a time) and takes it back.
	eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
	{
		std::unique_lock<std::mutex> guard(thread.lock);
		thread.work = &work;
		thread.done = false;
		thread.changed.notify_all();
		thread.changed.wait(guard, [&] { return thread.done; });
	}
	if (!eglMakeCurrent(context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, context->context))
		ZEL_LOG("Error: couldn't make the GL context current again after a compile (EGL error 0x%x).", eglGetError());
}

size_t compileThreadStackSize()
{
	return compileStackSize;
}

std::string expandIncludes(const std::string &source, ZelShaderFile::Stage stage, ZelShaderIssues *issues)
{
	std::string expanded = source;
	std::set<std::string> included;
	expandInto(expanded, stage, issues, included, 0);
	return expanded;
}

}
