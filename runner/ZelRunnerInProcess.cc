// runner/ZelRunnerInProcess.cc: what a composition running inside the runner's process
// leaves when it crashes there. A fault in the GL driver (its compiler, say) then ends the
// runner too: the handler says so in a line of its own, takes this process's surfaces out of
// the system, and lets the signal end the process as it would have.
#include "runner/ZelRunnerInProcess.h"

#include "platform/ZelSurfaceFormat.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zel {

namespace {

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The line written, made in advance: nothing in the handler may allocate.
char crashLine[1024];
size_t crashLineLength = 0;
std::atomic<bool> installed{false};

const char *signalName(int signal)
{
	switch (signal) {
	case SIGSEGV: return "SIGSEGV";
	case SIGBUS: return "SIGBUS";
	case SIGILL: return "SIGILL";
	case SIGFPE: return "SIGFPE";
	default: return "SIGABRT";
	}
}

void writeAll(const char *text, size_t length)
{
	while (length > 0) {
		ssize_t written = write(STDERR_FILENO, text, length);
		if (written <= 0)
			return;
		text += written;
		length -= size_t(written);
	}
}

// Unlinks the surfaces in /dev/shm whose header names this process as their producer, with
// system calls only (each of them safe in a signal handler).
void unlinkSurfacesOfThisProcess()
{
	int folder = open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (folder < 0)
		return;
	const uint32_t self = uint32_t(getpid());
	alignas(8) char entries[8192];
	for (;;) {
		long got = syscall(SYS_getdents64, folder, entries, sizeof entries);
		if (got <= 0)
			break;
		for (long offset = 0; offset < got;) {
			struct Entry {
				uint64_t inode;
				int64_t next;
				unsigned short length;
				unsigned char type;
				char name[1];
			};
			const Entry *entry = reinterpret_cast<const Entry *>(entries + offset);
			offset += entry->length;
			if (std::strncmp(entry->name, "zel-surface-", 12) != 0 || (entry->type != DT_REG && entry->type != DT_UNKNOWN))
				continue;
			int fd = openat(folder, entry->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
			if (fd < 0)
				continue;
			char header[28];
			bool ours = pread(fd, header, sizeof header, 0) == ssize_t(sizeof header)
				&& std::memcmp(header, surface::magic, sizeof surface::magic) == 0;
			uint32_t producer = 0;
			if (ours)
				std::memcpy(&producer, header + offsetof(surface::Header, producerPid), sizeof producer);
			close(fd);
			if (ours && producer == self)
				unlinkat(folder, entry->name, 0);
		}
	}
	close(folder);
}

void onFatalSignal(int signal)
{
	writeAll(crashLine, crashLineLength);
	const char *name = signalName(signal);
	writeAll(name, std::strlen(name));
	writeAll(").\n", 3);
	unlinkSurfacesOfThisProcess();
	// SA_RESETHAND put the default back: raised again, the signal ends the process with
	// its own status (and core), as it would have.
	raise(signal);
}

}  // namespace

void reportCrashesOfCompositionInProcess(const std::string &composition)
{
	std::string line = "The composition " + composition
		+ " crashed inside this process (in the GL driver, its compiler, or the composition itself; signal ";
	crashLineLength = std::min(line.size(), sizeof crashLine);
	std::memcpy(crashLine, line.data(), crashLineLength);
	if (installed.exchange(true))
		return;
	for (int signal : fatalSignals) {
		struct sigaction current {};
		// A handler the program set itself stays.
		if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL
			|| (current.sa_flags & SA_SIGINFO))
			continue;
		struct sigaction action {};
		action.sa_handler = onFatalSignal;
		sigemptyset(&action.sa_mask);
		action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
		sigaction(signal, &action, nullptr);
	}
}

}  // namespace zel
