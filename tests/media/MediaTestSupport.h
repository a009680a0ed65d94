// tests/media/MediaTestSupport.h: a private folder for each test's files, and the real ffmpeg
// and ffprobe run as processes (no shell) to make test videos and to read results back.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zel::media::test {

// A folder of its own under the system's temporary folder, removed at the end.
class TempFolder {
public:
	TempFolder()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "zelmedia-XXXXXX").string();
		if (!mkdtemp(pattern.data()))
			throw std::runtime_error("mkdtemp failed");
		folder = pattern;
	}
	~TempFolder()
	{
		std::error_code ignored;
		std::filesystem::remove_all(folder, ignored);
	}
	std::string path(const std::string &name) const { return folder + "/" + name; }

private:
	std::string folder;
};

struct Ran {
	int status = -1;
	std::string out, err;
};

// Runs `arguments` with their standard output and error read in full.
inline Ran run(std::vector<std::string> arguments)
{
	std::vector<char *> argv;
	for (std::string &argument : arguments)
		argv.push_back(argument.data());
	argv.push_back(nullptr);
	char outName[] = "/tmp/zelmedia-out-XXXXXX", errName[] = "/tmp/zelmedia-err-XXXXXX";
	int out = mkstemp(outName), err = mkstemp(errName);
	unlink(outName);
	unlink(errName);
	pid_t pid = fork();
	if (pid == 0) {
		int nothing = open("/dev/null", O_RDONLY);
		dup2(nothing, 0);
		dup2(out, 1);
		dup2(err, 2);
		execvp(argv[0], argv.data());
		_exit(127);
	}
	Ran ran;
	waitpid(pid, &ran.status, 0);
	ran.status = WIFEXITED(ran.status) ? WEXITSTATUS(ran.status) : -1;
	auto slurp = [](int fd) {
		std::string text;
		lseek(fd, 0, SEEK_SET);
		char buffer[65536];
		ssize_t got;
		while ((got = read(fd, buffer, sizeof buffer)) > 0)
			text.append(buffer, size_t(got));
		close(fd);
		return text;
	};
	ran.out = slurp(out);
	ran.err = slurp(err);
	return ran;
}

// ffmpeg, quiet, overwriting: the arguments after it. Fails the test when ffmpeg fails.
inline void ffmpeg(const std::vector<std::string> &arguments)
{
	std::vector<std::string> all = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
	all.insert(all.end(), arguments.begin(), arguments.end());
	Ran ran = run(all);
	ASSERT_EQ(ran.status, 0) << ran.err;
}

// ffprobe's key=value lines of each stream (and its tags, as TAG:name) of a file.
inline std::vector<std::map<std::string, std::string>> probeStreams(const std::string &path)
{
	Ran ran = run({"ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "default=nw=0", path});
	std::vector<std::map<std::string, std::string>> streams;
	std::istringstream lines(ran.out);
	std::string line;
	bool inStream = false;
	while (std::getline(lines, line)) {
		if (line == "[STREAM]") {
			streams.emplace_back();
			inStream = true;
		} else if (line == "[/STREAM]") {
			inStream = false;
		} else if (inStream) {
			size_t equals = line.find('=');
			if (equals != std::string::npos)
				streams.back()[line.substr(0, equals)] = line.substr(equals + 1);
		}
	}
	return streams;
}

inline std::string readWhole(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

}  // namespace zel::media::test
