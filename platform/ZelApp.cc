// platform/ZelApp.cc: the main thread record and the framework-folder look-ups.
#include "platform/ZelApp.h"

#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Records the thread that loads this code and finds the folders that hold two frameworks. Each
// look-up tries the executable's folder, then that of the binary containing this code, and keeps
// its first answer, even an empty one, for the rest of the process.
pthread_t ZelApp_mainThread;

namespace {

__attribute__((constructor)) void recordMainThread()
{
	ZelApp_mainThread = pthread_self();
}

std::string folderOf(const std::string &path)
{
	auto slash = path.find_last_of('/');
	// "/opt/zel/run" gives "/opt/zel"; "/run" gives the empty text, which `findFramework` skips.
	return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isFolder(const std::string &path)
{
	struct stat info{};
	return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string executableFolder()
{
	char path[4096];
	ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
	if (length <= 0)
		return {};
	// `readlink` writes no terminator; the byte held back from its size leaves room for this one.
	path[length] = 0;
	return folderOf(path);
}

std::string libraryFolder()
{
	Dl_info info{};
	// The address of a function defined here makes `dladdr` report the binary that holds this
	// code.
	if (!dladdr(reinterpret_cast<void *>(&ZelApp_getZelFrameworkPath), &info) || !info.dli_fname)
		return {};
	char resolved[4096];
	if (!realpath(info.dli_fname, resolved))
		return {};
	return folderOf(resolved);
}

// The first of the executable's and libzel.so's folders that holds `framework`.
std::string findFramework(const char *framework)
{
	for (const std::string &folder : {executableFolder(), libraryFolder()})
		if (!folder.empty() && isFolder(folder + "/" + framework))
			return folder;
	return {};
}

}

const char *ZelApp_getZelFrameworkPath(void)
{
	static const std::string path = findFramework("Zel.framework");
	return path.c_str();
}

const char *ZelApp_getZelRunnerFrameworkPath(void)
{
	static const std::string path = findFramework("ZelRunner.framework");
	return path.c_str();
}
