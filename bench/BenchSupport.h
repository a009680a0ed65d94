// bench/BenchSupport.h: small helpers shared by the benchmark programs: a private temporary
// folder, and running a program to its end.
#pragma once

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace zel::bench {

struct TempFolder {
	TempFolder()
	{
		char folderTemplate[] = "/tmp/zel-bench-XXXXXX";
		if (!mkdtemp(folderTemplate))
			abort();
		path = folderTemplate;
	}
	~TempFolder()
	{
		std::error_code ignored;
		std::filesystem::remove_all(path, ignored);
	}
	std::string path;
};

// Starts the program with these arguments (the first is the program), its output discarded
// (progress lines would bury the figures): its process, or -1 when it could not be started.
inline pid_t startProcess(const std::vector<std::string> &arguments)
{
	std::vector<char *> argv;
	for (const std::string &argument : arguments)
		argv.push_back(const_cast<char *>(argument.c_str()));
	argv.push_back(nullptr);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	pid_t pid = 0;
	int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	return failed ? -1 : pid;
}

// Runs the program as startProcess does and waits for it: its exit status, or -1 when it
// could not be started or did not exit normally.
inline int runProcess(const std::vector<std::string> &arguments)
{
	pid_t pid = startProcess(arguments);
	if (pid < 0)
		return -1;
	int status = 0;
	if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

}
