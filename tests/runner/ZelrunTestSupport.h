// tests/runner/ZelrunTestSupport.h: running the zelrun command as a user would, and
// looking at what it wrote.
#pragma once

#include "runner/ZelRunnerImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zeltest {

struct Outcome {
	int status = -1;      // exit status, or -1 when it did not exit normally
	std::string output;   // standard output and error together
};

// Runs zelrun with the arguments (quoted for the shell here, they are test constants).
inline Outcome runZelrun(const std::string &arguments, const std::string &environment = "")
{
	std::string command = environment + " " ZELRUN " " + arguments + " 2>&1";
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
