// tests/platform/ZelCompositionState_test.cc
#include "platform/ZelCompositionState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Checks the records that carry a composition's state: how they are allocated, how the current one
// is found, and how they are handed to workers. Current states form a stack for each thread, so
// every add needs its own remove, and the top is what lookups return. A worker context takes over
// the heap blocks given to it, and its own free function releases them together.
TEST(CompositionState, CopiesTheIdentifierAndFreesWithFreeAlone)
{
	char identifier[] = "Top";
	int runtime = 0;
	ZelCompositionState *state = zelCreateCompositionState(&runtime, identifier);
	identifier[0] = 'X';
	EXPECT_EQ(state->runtimeState, &runtime);
	EXPECT_STREQ(state->compositionIdentifier, "Top");
	free(state);  // One allocation: what the compiled composition's heap registration relies on.
}

TEST(CompositionState, ThreadLocalStackNestsAndIsPerThread)
{
	// These live on the test's stack, so both must be removed before it returns.
	ZelCompositionState outer{nullptr, "outer"}, inner{nullptr, "inner"};
	EXPECT_EQ(zel::currentCompositionState(), nullptr);
	zelAddCompositionStateToThreadLocalStorage(&outer);
	zelAddCompositionStateToThreadLocalStorage(&inner);
	EXPECT_EQ(zel::currentCompositionState(), &inner);
	// Run while this thread still has two states, to show that another thread sees neither.
	std::thread([] { EXPECT_EQ(zel::currentCompositionState(), nullptr); }).join();
	zelRemoveCompositionStateFromThreadLocalStorage();
	EXPECT_EQ(zel::currentCompositionState(), &outer);
	zelRemoveCompositionStateFromThreadLocalStorage();
	EXPECT_EQ(zel::currentCompositionState(), nullptr);
	testing::internal::CaptureStderr();
	zelRemoveCompositionStateFromThreadLocalStorage();  // Unbalanced: logged, not a crash.
	EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

TEST(WorkerContexts, KeepTheirFieldsInOrder)
{
	ZelCompositionState state{nullptr, "Top"};
	// On the heap because the context's free function also frees this cell.
	auto *eventId = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
	*eventId = 7;
	ZelTriggerWorkerContext *trigger = zelCreateTriggerWorkerContext(&state, malloc(8), eventId);
	// Reading the struct as an array of pointers pins the layout: the state in slot 0 and the
	// event id in slot 2.
	void **fields = reinterpret_cast<void **>(trigger);
	EXPECT_EQ(fields[0], &state);
	EXPECT_EQ(fields[2], eventId);
	zelFreeTriggerWorkerContext(trigger);  // Frees the data copy and the cell too (checked under ASan).

	ZelPublishedInputWorkerContext *input = zelCreatePublishedInputWorkerContext(&state, "PublishedInputs__width", "5", true);
	EXPECT_STREQ(input->inputPortIdentifier, "PublishedInputs__width");
	EXPECT_STREQ(input->valueAsString, "5");
	EXPECT_EQ(input->isCompositionRunning, 1);
	free(input);
}

}
