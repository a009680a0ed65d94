// runner/zelrun/ZelRunProgress.h: The progress of a sequence on standard error, and the thread that writes its frames.
#pragma once

#include "runner/zelrun/ZelRun.h"
#include "runner/ZelProgress.h"
#include "runner/ZelRunnerImage.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zel::run {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline void showProgress(bool terminal, long done, long total, Clock::time_point start, const std::string &file)
{
	double left = secondsLeft(done, total, start);
	if (!terminal) {
		std::fprintf(stderr, "zelrun: frame %ld of %ld%s%s, %.1f s left\n", done, total, file.empty() ? "" : ": ",
			file.c_str(), left);
		return;
	}
	showProgressBar(done, total, left, "frames", true);
}

// Writes frames on a thread of its own, in the order they are handed over, while the
// composition renders the next ones. At most `capacity` frames wait; handing over another
// waits for room. The first failure stops the writing, and the next hand-over (or finish)
// throws it.
class FrameWriter {
public:
	using Write = std::function<void(long index, zel::HeldSurface &surface)>;

	FrameWriter(size_t capacity, Write write) : capacity(capacity), write(std::move(write)), thread([this] { run(); }) {}

	// Frames still waiting are dropped; the one being written is finished, so no file is left
	// half-written.
	~FrameWriter() { stop(false); }

	FrameWriter(const FrameWriter &) = delete;
	FrameWriter &operator=(const FrameWriter &) = delete;

	void push(long index, zel::HeldSurface surface)
	{
		std::unique_lock lock(mutex);
		room.wait(lock, [this] { return queue.size() < capacity || failure; });
		if (failure)
			std::rethrow_exception(failure);
		queue.push_back({index, std::move(surface)});
		ready.notify_one();
	}

	// Waits until every frame handed over is written.
	void finish()
	{
		stop(true);
		if (failure)
			std::rethrow_exception(failure);
	}

private:
	// A frame waiting holds its surface, which goes back to the composition once written.
	struct Frame {
		long index = 0;
		zel::HeldSurface surface;
	};

	void stop(bool writeWaiting)
	{
		{
			std::lock_guard lock(mutex);
			if (!writeWaiting)
				queue.clear();
			closing = true;
		}
		ready.notify_all();
		if (thread.joinable())
			thread.join();
	}

	void run()
	{
		for (;;) {
			Frame frame;
			{
				std::unique_lock lock(mutex);
				ready.wait(lock, [this] { return !queue.empty() || closing; });
				if (queue.empty())
					return;
				frame = std::move(queue.front());
				queue.pop_front();
			}
			room.notify_one();
			try {
				write(frame.index, frame.surface);
			} catch (...) {
				std::lock_guard lock(mutex);
				failure = std::current_exception();
				queue.clear();
				room.notify_all();
				return;
			}
		}
	}

	const size_t capacity;
	Write write;
	std::mutex mutex;
	std::condition_variable ready;
	std::condition_variable room;
	std::deque<Frame> queue;
	bool closing = false;
	std::exception_ptr failure;
	// Last: it starts once everything above is in place.
	std::thread thread;
};

}  // namespace zel::run
