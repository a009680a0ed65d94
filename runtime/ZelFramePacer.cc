// runtime/ZelFramePacer.cc
#include "runtime/ZelFramePacer.h"

#include <algorithm>
#include <utility>

namespace {

// How long a held output's read waits for the event fired after it to update the output
// (its drawing then goes on during the read): long enough for an ordinary draw to be set up,
// short for one that compiles a program or draws nothing.
constexpr std::chrono::milliseconds nextDrawingWait(20);

bool isComplete(const ZelHeldOutputFunctions *functions)
{
	return functions && functions->hold && functions->waitForDrawn && functions->serialize
		&& functions->serializeWrittenLater && functions->write;
}

}  // namespace

void ZelFramePacer::setCompositionSymbols(const zel::CompositionSymbols &symbols)
{
	firePublishedInputPortEvent = symbols.firePublishedInputPortEvent;
	getPublishedOutputPortValue = symbols.getPublishedOutputPortValue;
	held = isComplete(symbols.zelHeldPublishedOutputs) ? symbols.zelHeldPublishedOutputs : nullptr;
}

void ZelFramePacer::notePublishedOutputUpdated(const char *name)
{
	{
		std::lock_guard lock(updatesMutex);
		++updateCounts[name ? name : ""];
	}
	updatesChanged.notify_all();
}

char *ZelFramePacer::valueThenFire(const char *name, bool isInterprocess, const std::vector<const char *> &names,
	unsigned int *mark, std::function<void()> &afterReply)
{
	void *heldValue = nullptr;
	if (isInterprocess && !names.empty() && held)
		heldValue = held->hold(name);
	if (heldValue && mark) {
		// The runner waits for the surface's mark, so this frame's pixels can wait too: the
		// frame before it is waited for and read, and this one is left drawing. The next
		// event's drawing is then queued behind it, and begins after the frame before is done,
		// which is when llvmpipe lets go of that one; its pixels are read once the next
		// drawing is under way, after the reply (which names the surface at once).
		void *previous = std::exchange(deferredWrite, nullptr);
		if (previous)
			held->waitForDrawn(previous);
		fire(names);
		char *value = held->serializeWrittenLater(heldValue, mark, &deferredWrite);
		if (previous)
			afterReply = [this, previous, output = std::string(name)] {
				waitForUpdateSinceFiring(output, nextDrawingWait);
				held->write(previous);
			};
		return value;
	}
	writeDeferred();
	if (!heldValue) {
		// Read first: in one GL context a read-back waits for whatever was drawn before it, so
		// an image drawn by the event fired here would only delay it.
		char *value = getPublishedOutputPortValue(name, isInterprocess);
		if (!names.empty())
			fire(names);
		return value;
	}
	// Held once drawn, the next event fired, and read once that event has updated the output
	// (or after a short wait when it does not): the next image's drawing then goes on while
	// this one is read back.
	held->waitForDrawn(heldValue);
	fire(names);
	waitForUpdateSinceFiring(name, nextDrawingWait);
	return held->serialize(heldValue, isInterprocess);
}

void ZelFramePacer::writeDeferred()
{
	if (void *pending = std::exchange(deferredWrite, nullptr))
		held->write(pending);
}

void ZelFramePacer::fire(const std::vector<const char *> &names)
{
	{
		std::lock_guard lock(updatesMutex);
		updateCountsAtFiring = updateCounts;
	}
	firePublishedInputPortEvent(names.data(), static_cast<unsigned int>(names.size()));
}

bool ZelFramePacer::waitForUpdateSinceFiring(const std::string &name, std::chrono::milliseconds limit)
{
	auto updatedSinceFiring = [&] {
		auto now = updateCounts.find(name);
		auto then = updateCountsAtFiring.find(name);
		return now != updateCounts.end() && now->second > (then == updateCountsAtFiring.end() ? 0 : then->second);
	};
	auto deadline = std::chrono::steady_clock::now() + limit;
	std::unique_lock lock(updatesMutex);
	for (;;) {
		if (updatedSinceFiring())
			return true;
		auto now = std::chrono::steady_clock::now();
		if (now >= deadline)
			return false;
		lock.unlock();
		bool interrupted = isInterrupted();
		lock.lock();
		if (interrupted)
			return updatedSinceFiring();
		updatesChanged.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(5)));
	}
}
