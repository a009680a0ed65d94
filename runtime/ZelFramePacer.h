// runtime/ZelFramePacer.h: frame pacing for a runner that reads each frame back and asks for
// the next with it, whatever the composition: the whole pipeline in one place. A frame's
// request waits for the output to be updated by the inputs fired last, holds the output's
// image, waits for the frame before it to be drawn, fires the next frame, and answers, while
// the held frame's pixels are written into its surface later (after the reply, once the next
// drawing is under way, or when no request comes for a moment). llvmpipe lets go of a drawn
// image only when it begins drawing something after it, so a read before that would wait for
// everything drawn since; this order keeps the next drawing going during each read.
//
// The composition's half is its held outputs (ZelHeldOutputFunctions, which composition/common
// gives every composition); without them a frame is read and then the next one fired.
//
// Threads: everything but notePublishedOutputUpdated runs on the control queue, one request
// at a time; notePublishedOutputUpdated may be called from any thread.
#pragma once

#include "runtime/ZelCompositionSymbols.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ZelFramePacer
{
public:
	// `isInterrupted` answers whether the control loop has been asked to end (the composition
	// stopping), which ends a wait early.
	explicit ZelFramePacer(std::function<bool()> isInterrupted) : isInterrupted(std::move(isInterrupted)) {}
	ZelFramePacer(const ZelFramePacer &) = delete;
	ZelFramePacer &operator=(const ZelFramePacer &) = delete;

	// The composition's functions this uses, when its code is loaded.
	void setCompositionSymbols(const zel::CompositionSymbols &symbols);

	// A published output has been updated (from the event that updated it, on any thread).
	void notePublishedOutputUpdated(const char *name);

	// Fires published inputs for the runner, noting how often each published output had been
	// updated then: the update that firing makes is the first after it. Events fired from
	// elsewhere (a trigger of the composition's own) count as updates too.
	void fire(const std::vector<const char *> &names);

	// Whether `name` has been updated since the last firing, waiting up to `limit` for it.
	bool waitForUpdateSinceFiring(const std::string &name, std::chrono::milliseconds limit);

	// The output's value (new text, the caller frees it), then the inputs named fired. With
	// `mark`, the value may name a surface whose pixels `afterReply` writes, setting the mark
	// it says (0 when they are in already).
	char *valueThenFire(const char *name, bool isInterprocess, const std::vector<const char *> &names, unsigned int *mark,
		std::function<void()> &afterReply);

	// The image answered last with its pixels to come, while it may still be drawing: its
	// pixels are written once the next request of its kind has fired the frame after it,
	// before any other request that could see them (writeDeferred), or when no request comes
	// for a moment.
	bool hasDeferredWrite() const { return deferredWrite != nullptr; }
	void writeDeferred();

private:
	std::function<bool()> isInterrupted;
	void (*firePublishedInputPortEvent)(const char *const *names, unsigned int count) = nullptr;
	char *(*getPublishedOutputPortValue)(const char *portName, int shouldUseInterprocessSerialization) = nullptr;
	// All five, or none.
	const ZelHeldOutputFunctions *held = nullptr;

	void *deferredWrite = nullptr;
	std::mutex updatesMutex;
	std::condition_variable updatesChanged;
	std::map<std::string, uint64_t, std::less<>> updateCounts;
	std::map<std::string, uint64_t, std::less<>> updateCountsAtFiring;
};
