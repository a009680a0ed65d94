// runner/ZelFfmpeg.cc: starting and ending ffmpeg.
#include "runner/ZelFfmpeg.h"

#include "runner/ZelRunnerError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace zel {

namespace {

RunnerError fileError(const std::string &message) { return RunnerError(RunnerError::Kind::file, message); }

}  // namespace

FfmpegProcess::FfmpegProcess(std::vector<std::string> arguments, bool feedInput, bool readOutput, const std::string &missing)
{
	// Built before the fork, so the child allocates nothing; the pointers stay good because
	// `arguments` lives until the constructor returns.
	std::vector<char *> argv;
	for (std::string &argument : arguments)
		argv.push_back(argument.data());
	argv.push_back(nullptr);
	int in[2] = {-1, -1}, out[2] = {-1, -1}, failed[2] = {-1, -1};
	auto closeAll = [&] {
		for (int fd : {in[0], in[1], out[0], out[1], failed[0], failed[1]})
			if (fd >= 0)
				close(fd);
	};
	// O_CLOEXEC keeps the pipe ends themselves out of ffmpeg, which gets only the copies dup2
	// makes; an inherited write end of its own input would hide the end of file from it.
	if ((feedInput && pipe2(in, O_CLOEXEC) != 0) || (readOutput && pipe2(out, O_CLOEXEC) != 0)
		|| pipe2(failed, O_CLOEXEC) != 0) {
		int error = errno;
		closeAll();
		throw fileError(std::string("Cannot start ffmpeg: ") + std::strerror(error));
	}
	pid = fork();
	if (pid == 0) {
		// The group is made before exec, so once the constructor has returned, kill() can signal
		// it as -pid.
		setpgid(0, 0);
		signal(SIGPIPE, SIG_DFL);
		int source = feedInput ? in[0] : open("/dev/null", O_RDONLY);
		if (source >= 0)
			dup2(source, 0);
		if (readOutput)
			dup2(out[1], 1);
		execvp(argv[0], argv.data());
		int error = errno;
		ssize_t ignored = ::write(failed[1], &error, sizeof error);
		(void)ignored;
		// _exit skips the exit handlers and buffered output copied from the parent.
		_exit(127);
	}
	if (pid < 0) {
		int error = errno;
		closeAll();
		throw fileError(std::string("Cannot start ffmpeg: ") + std::strerror(error));
	}
	// The error pipe closes on a successful exec, or brings exec's errno.
	close(failed[1]);
	failed[1] = -1;
	int error = 0;
	ssize_t got;
	// This read ends only because the parent's own write end is closed above; 0 bytes mean that
	// ffmpeg started.
	while ((got = read(failed[0], &error, sizeof error)) < 0 && errno == EINTR) {
	}
	if (got == ssize_t(sizeof error)) {
		closeAll();
		// The child is exiting by itself; reaping it leaves no zombie.
		waitpid(pid, nullptr, 0);
		pid = -1;
		throw fileError(error == ENOENT ? missing : "Cannot start " + arguments[0] + ": " + std::strerror(error));
	}
	close(failed[0]);
	if (feedInput) {
		close(in[0]);
		input = in[1];
		fcntl(input, F_SETFL, fcntl(input, F_GETFL) | O_NONBLOCK);
	}
	if (readOutput) {
		close(out[1]);
		output = out[0];
	}
}

FfmpegProcess::~FfmpegProcess()
{
	closeInput();
	if (output >= 0)
		close(output);
	kill();
}

void FfmpegProcess::closeInput()
{
	if (input >= 0)
		close(input);
	input = -1;
}

bool FfmpegProcess::waitFor(std::chrono::milliseconds limit)
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	for (;;) {
		if (pid <= 0)
			return true;
		pid_t result = waitpid(pid, &status, WNOHANG);
		// An error such as ECHILD counts as ended too, since there is nothing left to wait for.
		if (result == pid || (result < 0 && errno != EINTR)) {
			pid = -1;
			return true;
		}
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
}

int FfmpegProcess::wait()
{
	while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	pid = -1;
	return exitStatus();
}

int FfmpegProcess::exitStatus() const
{
	// An exit code of 1 gives 1; SIGKILL (9) gives 137.
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void FfmpegProcess::kill()
{
	// A pid of -1 means already reaped, so a number the system may have reused is not signalled.
	if (pid > 0) {
		::kill(-pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		pid = -1;
	}
}

}  // namespace zel
