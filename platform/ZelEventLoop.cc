// platform/ZelEventLoop.cc: the main thread waits on one eventfd, which main-queue
// submissions, ZelEventLoop_break and the signal handler all write to.
#include "platform/ZelEventLoop.h"

#include "platform/ZelEventLoopInternal.h"
#include "platform/ZelLog.h"
#include "platform/ZelSurfaceFormat.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

int wakeDescriptor()
{
	static const int descriptor = [] {
		int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
		if (fd < 0)
			ZEL_LOG("eventfd failed (%d): the event loop cannot wait", errno);
		return fd;
	}();
	return descriptor;
}

// Create the descriptor at load time, so the signal handler never has to.
[[maybe_unused]] const int wakeDescriptorAtLoad = wakeDescriptor();

std::atomic<bool> breakRequested{false};
std::atomic<int> signalsReceived{0};
int signalsHandled = 0;

std::mutex terminationMutex;
std::function<void()> terminationHandler;

// Ending at once skips the exit handlers, among them the one that takes this process's
// surfaces out of /dev/shm, where they would hold their memory until the next start: they
// go here, by a walk that is safe inside a signal handler.
[[noreturn]] void endAtOnce(int status)
{
	zel::surface::removeSurfacesMadeHere();
	_exit(status);
}

void onSignal(int signal)
{
	if (signalsReceived.fetch_add(1) >= 1)
		endAtOnce(128 + signal);
	zel::eventLoopWake();
}

void consumeWakes()
{
	uint64_t count;
	while (read(wakeDescriptor(), &count, sizeof count) > 0) {
	}
}

void handleSignals()
{
	int received = signalsReceived.load();
	if (received <= signalsHandled)
		return;
	signalsHandled = received;
	std::function<void()> handler;
	{
		std::lock_guard lock(terminationMutex);
		handler = terminationHandler;
	}
	if (!handler) {
		ZEL_LOG("terminated by a signal");
		endAtOnce(128 + SIGTERM);
	}
	handler();
}

}

void zel::eventLoopWake()
{
	uint64_t one = 1;
	// A full counter still wakes the loop; nothing more to do.
	[[maybe_unused]] ssize_t written = write(wakeDescriptor(), &one, sizeof one);
}

void zel::setTerminationHandler(std::function<void()> handler)
{
	std::lock_guard lock(terminationMutex);
	terminationHandler = std::move(handler);
}

void ZelEventLoop_processEvent(int mode)
{
	bool pending = breakRequested.load() || zel::mainQueueHasWork() || signalsReceived.load() > signalsHandled;
	if (mode == 0 && !pending && wakeDescriptor() >= 0) {
		pollfd wait{wakeDescriptor(), POLLIN, 0};
		while (poll(&wait, 1, -1) < 0 && errno == EINTR) {
			if (signalsReceived.load() > signalsHandled)
				break;
		}
	}
	consumeWakes();
	handleSignals();
	zel::drainMainQueue();
	breakRequested.store(false);
}

void ZelEventLoop_break(void)
{
	breakRequested.store(true);
	zel::eventLoopWake();
}

void ZelEventLoop_installSignalHandlers(void)
{
	struct sigaction action{};
	action.sa_handler = onSignal;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);
	// A runner that goes away closes our pipes; writing to one must not kill the process.
	signal(SIGPIPE, SIG_IGN);
}

void ZelEventLoop_disableAppNap(void)
{
}

bool ZelEventLoop_mayBeTerminated(void)
{
	return true;
}

ZelDispatchQueueAttribute ZelEventLoop_getDispatchInteractiveAttribute(void)
{
	return ZelDispatchQueueAttribute_userInteractive;
}
