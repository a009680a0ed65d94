// runner/batch/ZelShaderCache.cc: the driver's cache of compiled programs in a folder the
// user names, so that the tasks of a farm, or the runs of a batch, compile a program once. The
// composition inherits this process's environment, and Mesa reads its cache's place from
// there. Mesa writes each entry under a temporary name and renames it, so tasks that compile
// the same program at once each write a whole entry and read a whole one.
#include "runner/batch/ZelShaderCache.h"

#include "runner/ZelRunnerError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::batch {

namespace {

// Mesa keeps its entries in this folder under the one it is given.
constexpr const char *mesaSubfolder = "mesa_shader_cache";

// A folder that another user can write could hold compiled code that the driver would run
// as this user: refused, as is one owned by a user other than this one or root (its owner
// could make it writable at any time).
void checkFolder(const std::string &option, const std::string &folder)
{
	struct stat status;
	if (stat(folder.c_str(), &status) != 0)
		throw usageError(option + " " + folder + " cannot be used: " + std::strerror(errno));
	if (!S_ISDIR(status.st_mode))
		throw usageError(option + " " + folder + " is not a folder");
	if (status.st_mode & S_IWOTH)
		throw usageError(option + " " + folder + " is writable by every user, who could put compiled "
			"code in it that this program would run: take away their write permission (chmod o-w)");
	if (status.st_uid != geteuid() && status.st_uid != 0)
		throw usageError(option + " " + folder + " belongs to another user, who could put compiled code in it "
			"that this program would run");
	if (access(folder.c_str(), W_OK | X_OK) != 0)
		throw usageError(option + " " + folder + " cannot be written: " + std::strerror(errno));
}

}  // namespace

void useShaderCache(const std::string &option, const std::string &folder)
{
	if (folder.empty())
		throw usageError(option + " needs a folder");
	std::error_code error;
	if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error))
		throw usageError(option + " " + folder + " is not a folder");
	std::filesystem::create_directories(folder, error);
	if (error)
		throw usageError(option + " " + folder + " cannot be made: " + error.message());
	std::string absolute = std::filesystem::absolute(folder, error).lexically_normal().string();
	if (error)
		throw usageError(option + " " + folder + " cannot be used: " + error.message());
	checkFolder(option, absolute);
	std::string entries = absolute + "/" + mesaSubfolder;
	if (std::filesystem::exists(std::filesystem::symlink_status(entries, error)))
		checkFolder(option, entries);

	// The older names, which Mesa reads when the newer are unset, would otherwise still turn
	// the cache off.
	setenv("MESA_SHADER_CACHE_DIR", absolute.c_str(), 1);
	setenv("MESA_SHADER_CACHE_DISABLE", "false", 1);
	unsetenv("MESA_GLSL_CACHE_DIR");
	unsetenv("MESA_GLSL_CACHE_DISABLE");
}

}  // namespace zel::batch
