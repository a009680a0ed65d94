// tests/e2e/SignalWait.h: waiting, without a fixed delay, until a child process is ready for a
// signal.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>

namespace zeltest {

// Whether `pid` has installed a handler for `signal`, as its status in /proc shows (SigCgt, a
// hexadecimal mask with bit n - 1 for signal n). False once the process is gone.
inline bool isCatching(pid_t pid, int signal)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(status, line);)
		if (line.rfind("SigCgt:", 0) == 0)
			return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
	return false;
}

// Waits until `pid` catches `signal`; false after `limit`. A signal sent before that would
// take its default action and end the process outright.
inline bool waitUntilCatching(pid_t pid, int signal, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	while (!isCatching(pid, signal)) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return true;
}

}
