// tests/runner/ZelrunTestSupport.h: running the zelrun command as a user would, and
// looking at what it wrote.
#pragma once

#include "runner/ZelRunnerImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace zeltest {

struct Outcome {
	int status = -1;      // exit status, or -1 when it did not exit normally
	std::string output;   // standard output and error together
};

// Runs zelrun with the arguments (quoted for the shell here, they are test constants).
// `redirection` says where its standard output and error go; the outcome's output is what
// reaches the shell's standard output.
inline Outcome runZelrun(const std::string &arguments, const std::string &environment = "",
	const std::string &redirection = "2>&1")
{
	std::string command = environment + " " ZELRUN " " + arguments + " " + redirection;
	Outcome outcome;
	FILE *pipe = popen(command.c_str(), "r");
	std::array<char, 4096> buffer;
	size_t got;
	while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
		outcome.output.append(buffer.data(), got);
	int status = pclose(pipe);
	outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	return outcome;
}

// The same, with standard output going to the file `outputPath`; the outcome's output is
// standard error only.
inline Outcome runZelrunToFile(const std::string &arguments, const std::string &outputPath)
{
	return runZelrun(arguments, "", "2>&1 >" + outputPath);
}

class Scratch {
public:
	Scratch() : folder(std::filesystem::temp_directory_path() / ("zelrun-test-" + std::to_string(getpid()) + "-" + std::to_string(++count)))
	{
		std::filesystem::create_directories(folder);
	}
	~Scratch() { std::filesystem::remove_all(folder); }
	std::string path(const std::string &name) const { return (folder / name).string(); }
	std::string write(const std::string &name, const std::string &contents) const
	{
		std::ofstream(path(name)) << contents;
		return path(name);
	}
	std::filesystem::path folder;

private:
	static inline int count = 0;
};

// zelrun started in the background in a process group of its own, as a shell starts a job:
// a signal can go to it alone, or to its whole group as a terminal's Ctrl-C does. Standard
// output and error go to `log`. Arguments are split at spaces (test constants, no quoting).
class Background {
public:
	Background(const std::string &arguments, const std::string &log, const std::vector<std::string> &environment = {})
	{
		std::vector<std::string> words = {ZELRUN};
		std::istringstream split(arguments);
		for (std::string word; split >> word;)
			words.push_back(word);
		std::vector<char *> argv;
		for (std::string &word : words)
			argv.push_back(word.data());
		argv.push_back(nullptr);
		std::vector<std::string> variables(environment);
		for (char **variable = environ; *variable; ++variable)
			variables.push_back(*variable);
		std::vector<char *> envp;
		for (std::string &variable : variables)
			envp.push_back(variable.data());
		envp.push_back(nullptr);
		int started[2];
		EXPECT_EQ(pipe2(started, O_CLOEXEC), 0);
		int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		pid = fork();
		if (pid == 0) {
			setpgid(0, 0);
			dup2(output, 1);
			dup2(output, 2);
			execve(argv[0], argv.data(), envp.data());
			_exit(127);
		}
		setpgid(pid, pid);
		close(output);
		close(started[1]);
		// The pipe closes on exec: from then on a signal meets zelrun, not this test's copy.
		char ignored;
		while (read(started[0], &ignored, 1) < 0 && errno == EINTR) {
		}
		close(started[0]);
		begun = std::chrono::steady_clock::now();
	}
	~Background()
	{
		if (pid > 0 && !status) {
			kill(-pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
	}
	void signalGroup(int signalNumber) { kill(-pid, signalNumber); }
	void signal(int signalNumber) { kill(pid, signalNumber); }
	// The wait status once it has ended, or nothing after `limit`.
	std::optional<int> wait(std::chrono::milliseconds limit)
	{
		auto deadline = std::chrono::steady_clock::now() + limit;
		while (!status) {
			int raw = 0;
			if (waitpid(pid, &raw, WNOHANG) == pid)
				status = raw;
			else if (std::chrono::steady_clock::now() > deadline)
				break;
			else
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return status;
	}
	pid_t pid = -1;
	std::chrono::steady_clock::time_point begun;

private:
	std::optional<int> status;
};

inline bool waitForFile(const std::string &path, std::chrono::milliseconds limit)
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	while (!std::filesystem::exists(path)) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return true;
}

// Whether a process is gone (or a zombie that is not ours to reap).
inline bool processGone(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string line;
	if (!std::getline(stat, line))
		return true;
	size_t close = line.rfind(')');
	return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

inline pid_t pidFromFile(const std::string &path)
{
	std::ifstream file(path);
	pid_t pid = -1;
	file >> pid;
	return pid;
}

// The shared-memory surfaces whose header names `pid` as their producer (the magic
// "ZELSURF1", the producer's process id at byte 24).
inline std::vector<std::string> surfacesOf(pid_t pid)
{
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator("/dev/shm")) {
		std::string name = entry.path().filename();
		if (name.rfind("zel-surface-", 0) != 0)
			continue;
		std::ifstream file(entry.path(), std::ios::binary);
		char header[28] = {};
		uint32_t producer = 0;
		if (file.read(header, sizeof header) && std::string(header, 8) == "ZELSURF1") {
			std::memcpy(&producer, header + 24, sizeof producer);
			if (producer == uint32_t(pid))
				names.push_back(name);
		}
	}
	return names;
}

inline bool isUniform(const zel::RunnerImage &image)
{
	for (size_t i = 4; i < image.rgba.size(); i += 4)
		if (!std::equal(image.rgba.begin() + long(i), image.rgba.begin() + long(i) + 4, image.rgba.begin()))
			return false;
	return true;
}

inline std::string fileBytes(const std::string &path)
{
	std::ifstream file(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace zeltest
