// platform/ZelLog.cc: formats each message into one buffer and writes it with a single
// write(2), so messages from concurrent threads never interleave within a line.
#include "platform/ZelLog.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <string>
#include <unistd.h>

namespace {

std::atomic<bool> debugEnabled{false};

const std::chrono::steady_clock::time_point &clockOrigin()
{
	// Initialised once even if threads race here, or if another static initialiser asks before
	// originAtLoad is set.
	static const auto origin = std::chrono::steady_clock::now();
	return origin;
}

// Take the origin at load time, so the elapsed time counts from start-up rather than from
// whichever thread first asks.
[[maybe_unused]] const auto originAtLoad = clockOrigin();

void writeAll(const char *text, size_t length)
{
	while (length > 0) {
		ssize_t written = ::write(STDERR_FILENO, text, length);
		if (written < 0) {
			// A signal arrived before any byte went out, so try again. Any other error drops the
			// rest, as there is nowhere left to report it.
			if (errno == EINTR)
				continue;
			return;
		}
		text += written;
		length -= static_cast<size_t>(written);
	}
}

void writeLine(std::string &line)
{
	if (line.empty() || line.back() != '\n')
		line.push_back('\n');
	writeAll(line.data(), line.size());
}

}

void ZelLog(const char *file, int line, const char *function, const char *format, ...)
{
	char stamp[32];
	timespec now{};
	clock_gettime(CLOCK_REALTIME, &now);
	tm local{};
	localtime_r(&now.tv_sec, &local);
	size_t stampLength = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
	// Whole milliseconds, cut rather than rounded: 987654321 ns gives .987.
	snprintf(stamp + stampLength, sizeof stamp - stampLength, ".%03ld", now.tv_nsec / 1000000);

	std::string message;
	char prefix[512];
	int prefixLength = snprintf(prefix, sizeof prefix, "[%s] %s:%d :: %s() ", stamp,
		file ? file : "?", line, function ? function : "?");
	// snprintf returns the length it wanted, not what fitted, so a longer prefix is capped at the
	// 511 characters the buffer holds.
	message.append(prefix, static_cast<size_t>(std::min<int>(prefixLength, sizeof prefix - 1)));

	va_list args;
	va_start(args, format);
	// Measuring uses up an argument list, so it gets the copy and args stays fresh for the real
	// formatting.
	va_list copy;
	va_copy(copy, args);
	int length = format ? vsnprintf(nullptr, 0, format, copy) : 0;
	va_end(copy);
	if (length > 0) {
		size_t start = message.size();
		// One extra byte for the NUL that vsnprintf writes, trimmed off again below.
		message.resize(start + static_cast<size_t>(length) + 1);
		vsnprintf(message.data() + start, static_cast<size_t>(length) + 1, format, args);
		message.resize(start + static_cast<size_t>(length));
	}
	va_end(args);
	writeLine(message);
}

void ZelLog_backtrace(void)
{
	void *frames[128];
	int count = backtrace(frames, 128);
	char **symbols = backtrace_symbols(frames, count);
	std::string text = "Backtrace:\n";
	// Frame 0 is this function.
	for (int i = 1; i < count; ++i) {
		char frame[16];
		snprintf(frame, sizeof frame, "%2d  ", i - 1);
		text += frame;
		// The symbols are null when memory ran out; each frame then still gets its numbered line.
		text += symbols ? symbols[i] : "?";
		text += '\n';
	}
	// The strings live in the same block as the array, so one free covers both.
	free(symbols);
	writeAll(text.data(), text.size());
}

double ZelLogGetElapsedTime(void)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - clockOrigin()).count();
}

bool ZelIsDebugEnabled(void)
{
	// Relaxed order is enough because the flag guards no other data.
	return debugEnabled.load(std::memory_order_relaxed);
}

void zel::setDebugEnabled(bool enabled)
{
	debugEnabled.store(enabled, std::memory_order_relaxed);
}
