// tests/graphics/GraphicsTestSupport.cc
#include "tests/graphics/GraphicsTestSupport.h"

#include <json-c/json.h>

#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

extern char **environ;

namespace zel::test {

std::vector<uint8_t> bgra(ZelImage image)
{
	const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
	if (!pixels)
		return {};
	// The pixels are copied, so the result outlives the image. Rows are taken as packed at four
	// bytes a pixel: 16 by 12 pixels give 768 bytes.
	return std::vector<uint8_t>(pixels, pixels + image->pixelsWide * image->pixelsHigh * 4);
}

void *mallocCopy(const std::vector<uint8_t> &bytes)
{
	void *copy = malloc(bytes.size());
	memcpy(copy, bytes.data(), bytes.size());
	return copy;
}

Child spawn(const std::vector<std::string> &arguments)
{
	int toChild[2], fromChild[2];
	if (pipe(toChild) != 0 || pipe(fromChild) != 0)
		return {};
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
	posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
	// The child must not keep the writing end of its own input pipe: while it stays open, reading
	// standard input would never reach the end.
	posix_spawn_file_actions_addclose(&actions, toChild[1]);
	posix_spawn_file_actions_addclose(&actions, fromChild[0]);
	std::vector<char *> argv;
	for (const std::string &argument : arguments)
		argv.push_back(const_cast<char *>(argument.c_str()));
	argv.push_back(nullptr);
	pid_t pid = -1;
	int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	close(toChild[0]);
	// If the parent kept this end, readAll would still see a writer after the child's exit and
	// never return.
	close(fromChild[1]);
	if (failed) {
		close(toChild[1]);
		close(fromChild[0]);
		return {};
	}
	return Child{pid, toChild[1], fromChild[0]};
}

std::string readLine(int fd)
{
	std::string line;
	char c;
	// Reading byte by byte takes nothing beyond the newline, so a later readAll gets the rest. End
	// of file or an error also ends the line.
	while (read(fd, &c, 1) == 1 && c != '\n')
		line.push_back(c);
	return line;
}

std::string readAll(int fd)
{
	std::string text;
	char buffer[4096];
	ssize_t count;
	while ((count = read(fd, buffer, sizeof buffer)) > 0)
		text.append(buffer, static_cast<size_t>(count));
	return text;
}

int wait(Child &child)
{
	// The input is closed before waiting, so that a child which reads until end of file can
	// finish. Its output must be read before this call, which closes that too.
	if (child.input >= 0)
		close(child.input);
	int status = 0;
	waitpid(child.pid, &status, 0);
	if (child.output >= 0)
		close(child.output);
	child = Child{};
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

json_object *parse(const std::string &text)
{
	return json_tokener_parse(text.c_str());
}

}
