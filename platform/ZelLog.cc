// platform/ZelLog.cc: formats each message into one buffer and writes it with a single
// write(2), so messages from concurrent threads never interleave within a line.
#include "platform/ZelLog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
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

std::string_view zel::logging::functionName(std::string_view function)
{
	if (function.find('(') == std::string_view::npos)
		return function;
	// Where the lambda begins: GCC writes "<lambda(…)>", Clang "(anonymous class)" or
	// "(lambda at file:line:column)".
	std::string_view outer = function;
	size_t lambda = std::string_view::npos;
	for (std::string_view marker : {"<lambda(", "(anonymous class)", "(lambda at "})
		lambda = std::min(lambda, function.find(marker));
	if (lambda != std::string_view::npos) {
		outer = function.substr(0, lambda);
		if (outer.ends_with("::"))
			outer.remove_suffix(2);
	}
	if (size_t with = outer.find(" [with "); with != std::string_view::npos)
		outer = outer.substr(0, with);
	// The opening of the parenthesised group that ends at `close`, or npos.
	auto openingOf = [](std::string_view text, size_t close) {
		int depth = 0;
		for (size_t at = close + 1; at-- > 0;) {
			if (text[at] == ')')
				++depth;
			else if (text[at] == '(' && --depth == 0)
				return at;
		}
		return std::string_view::npos;
	};
	auto isNameCharacter = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '~'; };
	// The outer function's parameter list is the last one in its text; its name stands before it.
	std::string_view before;
	for (;;) {
		size_t close = outer.rfind(')');
		if (close == std::string_view::npos)
			return "operator()";
		size_t open = openingOf(outer, close);
		if (open == std::string_view::npos)
			return function;
		before = outer.substr(0, open);
		if (size_t at = before.rfind("operator"); at != std::string_view::npos
			&& (at == 0 || !isNameCharacter(before[at - 1]))
			&& std::none_of(before.begin() + at + 8, before.end(), isNameCharacter))
			return before.substr(at);
		if (!before.ends_with(')'))
			break;
		// A declarator in parentheses, as of a function that answers a function pointer
		// ("int (*choose(int))(int)"): the name is inside.
		size_t group = openingOf(before, before.size() - 1);
		if (group == std::string_view::npos)
			return function;
		outer = before.substr(group + 1, before.size() - group - 2);
	}
	// Template arguments ("draw<int>") are not part of the name.
	size_t end = before.size();
	if (end > 0 && before[end - 1] == '>') {
		int angles = 0;
		while (end > 0) {
			char c = before[--end];
			if (c == '>')
				++angles;
			else if (c == '<' && --angles == 0)
				break;
		}
	}
	size_t start = end;
	while (start > 0 && isNameCharacter(before[start - 1]))
		--start;
	return start < end ? before.substr(start, end - start) : function;
}

void ZelLog(const char *file, int line, const char *function, const char *format, ...)
{
	char stamp[32];
	timespec now{};
	clock_gettime(CLOCK_REALTIME, &now);
	tm local{};
	localtime_r(&now.tv_sec, &local);
	size_t stampLength = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
	snprintf(stamp + stampLength, sizeof stamp - stampLength, ".%03ld", now.tv_nsec / 1000000);

	std::string message;
	char prefix[512];
	std::string_view name = function ? zel::logging::functionName(function) : "?";
	int prefixLength = snprintf(prefix, sizeof prefix, "[%s] %s:%d :: %.*s() ", stamp,
		file ? file : "?", line, static_cast<int>(name.size()), name.data());
	message.append(prefix, static_cast<size_t>(std::min<int>(prefixLength, sizeof prefix - 1)));

	va_list args;
	va_start(args, format);
	va_list copy;
	va_copy(copy, args);
	int length = format ? vsnprintf(nullptr, 0, format, copy) : 0;
	va_end(copy);
	if (length > 0) {
		size_t start = message.size();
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
