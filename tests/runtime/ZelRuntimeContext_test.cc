// tests/runtime/ZelRuntimeContext_test.cc
#include "runtime/ZelRuntimeContext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

// Checks who owns what in port and node contexts, using only their create, set, get and free
// functions. A port context can hold a data block and, for a trigger, a queue and a semaphore; a
// node context takes over the array of port contexts it is given, so from then on the tests free
// just the node. Retaining a port's data hands the block back to the caller, and replacing a
// node's array frees just the contexts the new array lacks. Part of this is covered by no
// assertion: a double free, a leak or a late read shows up under the address sanitizer.
void noTrigger() {}

TEST(PortContext, TriggerPortGetsItsQueueAndSemaphoreAndDataPortOnlyItsStorage)
{
	// A trigger without storage: the label passed here becomes the queue's label, and the data
	// pointer stays null.
	PortContext *trigger = zelCreatePortContext(nullptr, true, "org.zel.composition.Node__spunOff");
	ASSERT_NE(zelGetPortContextTriggerQueue(trigger), nullptr);
	EXPECT_STREQ(ZelDispatchQueue_getLabel(zelGetPortContextTriggerQueue(trigger)), "org.zel.composition.Node__spunOff");
	// Count 1: one wait succeeds at once, a second does not.
	EXPECT_EQ(ZelDispatchSemaphore_wait(zelGetPortContextTriggerSemaphore(trigger), ZelDispatchTime_now), 0);
	EXPECT_NE(ZelDispatchSemaphore_wait(zelGetPortContextTriggerSemaphore(trigger), ZelDispatchTime_now), 0);
	// Puts back the unit that the first wait took, so the semaphore is at its starting count of 1
	// again when the context is freed.
	ZelDispatchSemaphore_signal(zelGetPortContextTriggerSemaphore(trigger));
	EXPECT_EQ(zelGetPortContextData(trigger), nullptr);
	EXPECT_EQ(zelGetPortContextTriggerFunction(trigger), nullptr);
	zelSetPortContextTriggerFunction(trigger, noTrigger);
	EXPECT_EQ(zelGetPortContextTriggerFunction(trigger), &noTrigger);
	zelFreePortContext(trigger);

	void *storage = malloc(8);
	PortContext *data = zelCreatePortContext(storage, false, nullptr);
	EXPECT_EQ(zelGetPortContextData(data), storage);
	EXPECT_FALSE(zelGetPortContextEvent(data));
	EXPECT_EQ(zelGetPortContextTriggerQueue(data), nullptr);
	EXPECT_EQ(zelGetPortContextTriggerSemaphore(data), nullptr);
	zelFreePortContext(data);  // frees the storage: the sanitizers would see a leak otherwise
}

TEST(PortContext, RetainedStorageOutlivesItsContext)
{
	auto *storage = static_cast<char *>(malloc(16));
	strcpy(storage, "carried over");
	PortContext *portContext = zelCreatePortContext(storage, false, nullptr);
	// From here the block belongs to the test: freeing the context leaves it alone, and the test
	// has to free it itself.
	zelRetainPortContextData(portContext);
	zelFreePortContext(portContext);
	EXPECT_STREQ(storage, "carried over");  // a use after free under the address sanitizer
	free(storage);
}

TEST(NodeContext, NodeWithoutInstanceDataOrPortsAndCompositionContext)
{
	NodeContext *node = zelCreateNodeContext(false, false, 0);
	EXPECT_EQ(zelGetNodeContextInstanceData(node), nullptr);
	EXPECT_EQ(zelGetNodeContextExecutingGroup(node), nullptr);
	EXPECT_EQ(zelGetNodeContextClaimingEventId(node), 0u);
	EXPECT_EQ(zelGetNodeContextExecutingEventId(node), 0u);
	zelResetNodeContextEvents(node);  // no ports: nothing to do
	// Index 0 is already out of range with zero ports and zero output events. The getters then
	// answer null and false and write a message, which is captured here to be checked.
	testing::internal::CaptureStderr();
	EXPECT_EQ(zelGetNodeContextPortContext(node, 0), nullptr);
	EXPECT_FALSE(zelGetNodeContextOutputEvent(node, 0));
	EXPECT_NE(testing::internal::GetCapturedStderr().find("out of range"), std::string::npos);
	EXPECT_EQ(ZelDispatchSemaphore_wait(zelGetNodeContextSemaphore(node), ZelDispatchTime_now), 0);
	ZelDispatchSemaphore_signal(zelGetNodeContextSemaphore(node));
	zelFreeNodeContext(node);

	// With both flags set and two output events, the node gets an instance data cell and an
	// executing group. The cell exists but holds null, hence one check on the cell's address and
	// another on its content.
	NodeContext *composition = zelCreateNodeContext(true, true, 2);
	ASSERT_NE(zelGetNodeContextInstanceData(composition), nullptr);
	EXPECT_EQ(*zelGetNodeContextInstanceData(composition), nullptr);
	EXPECT_NE(zelGetNodeContextExecutingGroup(composition), nullptr);
	EXPECT_FALSE(zelGetNodeContextOutputEvent(composition, 0));
	EXPECT_FALSE(zelGetNodeContextOutputEvent(composition, 1));
	zelSetNodeContextOutputEvent(composition, 1, true);
	EXPECT_TRUE(zelGetNodeContextOutputEvent(composition, 1));
	testing::internal::CaptureStderr();
	zelSetNodeContextOutputEvent(composition, 2, true);  // one past the end: refused
	// The text is dropped, but it has to be fetched: this ends the capture, and GoogleTest allows
	// only one capture of stderr at a time.
	testing::internal::GetCapturedStderr();
	// Two different numbers, so that a setter writing into the other id's field would be noticed.
	zelSetNodeContextExecutingEventId(composition, 42);
	zelSetNodeContextClaimingEventId(composition, 7);
	EXPECT_EQ(zelGetNodeContextExecutingEventId(composition), 42u);
	EXPECT_EQ(zelGetNodeContextClaimingEventId(composition), 7u);

	// A new cell replaces (and frees) the old one.
	auto **cell = static_cast<void **>(malloc(sizeof(void *)));
	*cell = nullptr;
	// The node owns the cell after this call and frees it with itself, so the test must not free
	// it.
	zelSetNodeContextInstanceData(composition, cell);
	EXPECT_EQ(zelGetNodeContextInstanceData(composition), cell);
	zelFreeNodeContext(composition);
}

TEST(NodeContext, OwnsItsPortContextsAndResetsTheirEvents)
{
	NodeContext *node = zelCreateNodeContext(false, false, 0);
	// The array has to come from the heap because the node frees it too, not just the contexts in
	// it.
	auto **ports = static_cast<PortContext **>(malloc(3 * sizeof(PortContext *)));
	// One port without data, one with data and one trigger, so the reset below is checked on each
	// kind.
	ports[0] = zelCreatePortContext(nullptr, false, nullptr);
	ports[1] = zelCreatePortContext(malloc(8), false, nullptr);
	ports[2] = zelCreatePortContext(nullptr, true, "org.zel.composition.Node__spunOff");
	zelSetNodeContextPortContexts(node, ports, 3);
	for (unsigned long i = 0; i < 3; ++i) {
		EXPECT_EQ(zelGetNodeContextPortContext(node, i), ports[i]);
		zelSetPortContextEvent(zelGetNodeContextPortContext(node, i), true);
	}
	zelResetNodeContextEvents(node);
	for (unsigned long i = 0; i < 3; ++i)
		EXPECT_FALSE(zelGetPortContextEvent(zelGetNodeContextPortContext(node, i)));
	zelFreeNodeContext(node);  // frees the three port contexts, their storage and the array
}

TEST(NodeContext, ANewPortArrayKeepsTheContextsItStillHolds)
{
	NodeContext *node = zelCreateNodeContext(false, false, 0);
	auto *storage = static_cast<char *>(malloc(16));
	strcpy(storage, "kept");
	PortContext *kept = zelCreatePortContext(storage, false, nullptr);
	auto **ports = static_cast<PortContext **>(malloc(sizeof(PortContext *)));
	ports[0] = kept;
	zelSetNodeContextPortContexts(node, ports, 1);

	// Grown by a caller that copies the old entries into a larger array.
	auto **grown = static_cast<PortContext **>(malloc(2 * sizeof(PortContext *)));
	// The same pointer now stands in both arrays. If the setter freed every context of the old
	// array, grown[0] would dangle and the reads of kept below would be a use after free.
	grown[0] = kept;
	grown[1] = zelCreatePortContext(nullptr, true, "org.zel.composition.Node__spunOff");
	zelSetNodeContextPortContexts(node, grown, 2);
	ASSERT_EQ(zelGetNodeContextPortContext(node, 0), kept);
	EXPECT_EQ(zelGetPortContextData(kept), storage);
	EXPECT_STREQ(static_cast<char *>(zelGetPortContextData(kept)), "kept");
	zelSetPortContextEvent(kept, true);
	zelResetNodeContextEvents(node);
	EXPECT_FALSE(zelGetPortContextEvent(kept));

	// A context that the new array leaves out is the node's no longer: it is freed (checked
	// for leaks under the address sanitizer).
	auto **shrunk = static_cast<PortContext **>(malloc(sizeof(PortContext *)));
	// Read from grown before the next call, since that call gives the node a new array in its
	// place.
	shrunk[0] = grown[1];
	zelSetNodeContextPortContexts(node, shrunk, 1);
	// The trigger moved from index 1 to index 0 and still has its queue, so dropping kept did not
	// take it along.
	EXPECT_NE(zelGetPortContextTriggerQueue(zelGetNodeContextPortContext(node, 0)), nullptr);
	zelFreeNodeContext(node);
}

}
