// tests/runtime/ZelStructuresFixture_test.cc: a small composition registered the way compiled
// code does it, through the exported zel… functions of a real runtime state, taken through a
// start, a live update with a diff and a stop.
#include "platform/ZelCompositionState.h"
#include "platform/ZelHeap.h"
#include "runtime/ZelCompositionDiff.h"
#include "runtime/ZelNodeRegistry.h"
#include "runtime/ZelRuntimeContext.h"
#include "runtime/ZelRuntimeEntryPoints.h"
#include "runtime/ZelRuntimePersistentState.h"
#include "runtime/ZelRuntimeState.h"
#include "runtime/ZelThreadManager.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Found by name, as in a compiled composition.
ZEL_EXTERN_C ZEL_EXPORT const char *zelTopLevelCompositionIdentifier;
// The variable is not const itself, only the text it points to, so it has external linkage and can
// be looked up by name through the handle that SetUp opens.
const char *zelTopLevelCompositionIdentifier = "Top";

namespace {

// Type indices of the fixture: 1 an integer in 8 bytes, 3 a heap text (one pointer), 7 no data.
constexpr uint64_t integerType = 1, textType = 3, eventType = 7;

// The initial value is the text given to the setter. For a text port the quotes are part of it and
// are stored as they are, so "\"k\"" reads back with its quotes. Only a port marked as trigger
// gets a queue and semaphore.
struct FixturePort
{
	const char *name;
	uint64_t typeIndex;
	const char *initialValue;
	bool isTrigger = false;
};

// A node's position in its vector is its node index, which is what the context-creating callbacks
// receive.
struct FixtureNode
{
	const char *identifier;
	bool hasInstanceData;
	std::vector<FixturePort> ports;
};

// The nodes of "Top" and of its subcomposition "Top__Sub" (the node "Sub" of "Top").
struct FixtureVersion
{
	std::vector<FixtureNode> top;
	std::vector<FixtureNode> sub;
};

const FixtureNode source{"Source", false,
	{{"refresh", eventType, ""}, {"value", integerType, "5"}, {"label", textType, "\"a\""},
		{"spunOff", eventType, "", true}}};
const FixtureNode keep{"Keep", true, {{"value", textType, "\"k\""}}};
const FixtureNode sub{"Sub", false, {{"refresh", eventType, ""}}};
const FixtureNode inner{"Inner", false, {{"v", textType, "\"inner\""}}};

// Indices follow the list: Source 0, Keep 1, Old 2, Gone 3, Sub 4. In version2 they are Fresh 0,
// Source 1, New 2, Keep 3, Sub 4, so Source and Keep can be found again only by identifier, not by
// index.
const FixtureVersion version1{
	{source, keep, {"Old", false, {{"value", textType, "\"old\""}, {"other", textType, "\"other\""}, {"count", integerType, "7"}}},
		{"Gone", false, {{"x", textType, "\"gone\""}}}, sub},
	{inner}};
// Fresh is added first, so every surviving node moves to a new index.
const FixtureVersion version2{
	{{"Fresh", false, {{"y", textType, "\"fresh\""}}}, source, {"New", false, {{"input", textType, "\"new\""}, {"count", integerType, "9"}}},
		keep, sub},
	{inner}};

// The context-creating callbacks get nothing but an index, so the version they should build from
// is passed through this variable. It must point to the right version before the set-up runs.
const FixtureVersion *current = nullptr;
std::vector<std::string> fired;

// Builds a node's context and its port contexts from the description at that index; an index past
// the last node gives null. The caller owns the result.
NodeContext *createContext(const std::vector<FixtureNode> &nodes, unsigned long nodeIndex)
{
	if (nodeIndex >= nodes.size())
		return nullptr;
	const FixtureNode &node = nodes[nodeIndex];
	NodeContext *nodeContext = zelCreateNodeContext(node.hasInstanceData, false, 0);
	auto **ports = static_cast<PortContext **>(malloc(node.ports.size() * sizeof(PortContext *)));
	for (size_t j = 0; j < node.ports.size(); ++j) {
		const FixturePort &port = node.ports[j];
		std::string queueName = std::string("org.zel.composition.") + node.identifier + "__" + port.name;
		// Eight bytes hold either the long or the text pointer; an event port gets no block. The
		// block is uninitialized, so the first set of a text port must say hasOldValue false, or a
		// garbage pointer would be released.
		ports[j] = zelCreatePortContext(port.typeIndex == eventType ? nullptr : malloc(8), port.isTrigger, queueName.c_str());
	}
	zelSetNodeContextPortContexts(nodeContext, ports, node.ports.size());
	return nodeContext;
}

NodeContext *createTopContext(unsigned long nodeIndex)
{
	return createContext(current->top, nodeIndex);
}

NodeContext *createSubContext(unsigned long nodeIndex)
{
	return createContext(current->sub, nodeIndex);
}

// Serves first set, replacement and clean-up alike: hasNewValue decides whether something is
// written, hasOldValue whether the text held before is released. Ports without data return early.
void setPortValue(ZelCompositionState *state, const char *portIdentifier, const char *valueAsString, bool isThreadSafe,
	bool, bool, bool hasOldValue, bool hasNewValue)
{
	void *data = zelGetDataForPort(state, portIdentifier);
	if (!data)
		return;
	uint64_t typeIndex = zelGetTypeIndexForPort(state, portIdentifier);
	ZelDispatchSemaphore semaphore = zelGetNodeSemaphoreForPort(state, portIdentifier);
	// Holds the semaphore of the port's node during the change. Without isThreadSafe no lock is
	// taken, so the caller must already hold it or be alone with the port.
	if (isThreadSafe)
		ZelDispatchSemaphore_wait(semaphore, ZelDispatchTime_forever);
	if (typeIndex == integerType && hasNewValue)
		*static_cast<long *>(data) = atol(valueAsString);
	if (typeIndex == textType) {
		// Read before the store below overwrites it. The new text goes in first and the old one is
		// released afterwards, so during a replacement the port does not point to released text.
		char *old = *static_cast<char **>(data);
		if (hasNewValue) {
			char *text = strdup(valueAsString);
			// The copy is registered with free as its destructor, then retained once for the port.
			// That reference is given back by a later set with hasOldValue or by releasePortData.
			ZelRegister(text, free);
			ZelRetain(text);
			*static_cast<char **>(data) = text;
		}
		if (hasOldValue)
			ZelRelease(old);
	}
	if (isThreadSafe)
		ZelDispatchSemaphore_signal(semaphore);
}

// The serialization type is put in front of the value so a test can tell which form the registry
// asked for: an integer 5 reads "1:5" as value, "2:5" as interprocess value and "0:5" as summary.
// The caller frees the result.
char *getPortValue(ZelCompositionState *state, const char *portIdentifier, int serializationType, bool)
{
	void *data = zelGetDataForPort(state, portIdentifier);
	if (!data)
		return nullptr;
	// Anything that is not an integer is read as text; event ports never get here, because their
	// data is null.
	std::string value = zelGetTypeIndexForPort(state, portIdentifier) == integerType
		? std::to_string(*static_cast<long *>(data))
		: std::string(*static_cast<char **>(data));
	return strdup((std::to_string(serializationType) + ":" + value).c_str());
}

void fireTriggerPortEvent(ZelCompositionState *, const char *portIdentifier)
{
	fired.push_back(portIdentifier);
}

// Gives back the reference held inside the block, not the block, which belongs to the port
// context. An integer holds no reference, so there is nothing to do for it.
void releasePortData(void *data, unsigned long typeIndex)
{
	if (typeIndex == textType)
		ZelRelease(*static_cast<char **>(data));
}

// Registration order has to match the vector, because the node index is later used to pick the
// description. Ports are named node, two underscores, port, as in "Source__value", the form in
// which the tests ask for them.
void registerNodes(ZelCompositionState *state, const std::vector<FixtureNode> &nodes,
	ZelCompositionCreateContextForNode create)
{
	for (const FixtureNode &node : nodes) {
		zelAddNodeMetadata(state, node.identifier, create, setPortValue, getPortValue, fireTriggerPortEvent, releasePortData);
		for (const FixturePort &port : node.ports) {
			std::string portIdentifier = std::string(node.identifier) + "__" + port.name;
			zelAddPortMetadata(state, portIdentifier.c_str(), port.name, port.typeIndex, port.initialValue);
		}
	}
}

// A file that can't be opened gives an empty string here, so a wrong fixture path shows only in
// the checks that follow.
std::string readFixture(const char *name)
{
	std::ifstream file(std::string(ZEL_STRUCTURES_FIXTURES) + "/" + name);
	std::stringstream text;
	text << file.rdbuf();
	return text.str();
}

class StructuresFixture : public testing::Test
{
protected:
	void SetUp() override
	{
		// Taken before the runtime state exists, so that the comparison in TearDown also covers
		// what the runtime itself registers.
		heapBaseline = zel::heapTrackedCount();
		runtimeState = new ZelRuntimeState();
		// The two states point at each other, and the link back is set before any composition
		// state is made from them.
		runtimeState->persistentState = new ZelRuntimePersistentState("");
		runtimeState->persistentState->runtimeState = runtimeState;
		registry = runtimeState->persistentState->nodeRegistry;
		// A null path gives a handle on the running program, so the registry finds the exported
		// identifier in the test executable as it would in a composition's library.
		self = dlopen(nullptr, RTLD_NOW);
		registry->updateCompositionSymbols(self);
		state = zelCreateCompositionState(runtimeState, "Top");
		subState = zelCreateCompositionState(runtimeState, "Top__Sub");
		// The list is shared by all tests of the process, so firings from an earlier test must not
		// be left in it.
		fired.clear();
	}

	void TearDown() override
	{
		// Composition states were made from the runtime state and go first; the count is compared
		// last, when everything has been torn down.
		zelFreeCompositionState(subState);
		zelFreeCompositionState(state);
		dlclose(self);
		delete runtimeState;
		EXPECT_EQ(zel::heapTrackedCount(), heapBaseline);
	}

	// What the compiled composition's set-up does.
	void setUp(const FixtureVersion &version)
	{
		// The order matters: the version is chosen first, then both compositions are registered,
		// and only then does the initialization call the callbacks, which read the version and the
		// metadata.
		current = &version;
		registerNodes(state, version.top, createTopContext);
		registerNodes(subState, version.sub, createSubContext);
		zelInitContextForTopLevelComposition(state, true, 1);
	}

	std::string valueOf(const char *portIdentifier, ZelCompositionState *in = nullptr)
	{
		// The last argument false asks for the plain value form, hence the "1:" in the expected
		// texts. A null result becomes "(none)", so a missing port fails a comparison instead of
		// crashing it.
		char *value = registry->getPortValue(in ? in : state, portIdentifier, false);
		std::string text = value ? value : "(none)";
		free(value);
		return text;
	}

	// The data of the cached ports, by composition and port: the running composition's, or
	// (with `carriedOver`) those set aside.
	std::map<std::string, std::map<std::string, void *>> cachedData(bool carriedOver) const
	{
		// A port is listed when it has an entry on the chosen side, even if its data is null. That
		// is why tests count event ports here and check their data separately.
		std::map<std::string, std::map<std::string, void *>> found;
		for (const auto &[composition, ports] : registry->getPortCaches())
			for (const auto &[port, entry] : ports)
				if (const auto &cached = carriedOver ? entry.carriedOver : entry.live)
					found[composition][port] = cached->data;
		return found;
	}

	// Looks at both sides, since a stop that merely set contexts or ports aside would leave the
	// running side empty as well.
	void expectEverythingGone()
	{
		EXPECT_TRUE(registry->getNodeMetadatas().empty());
		EXPECT_TRUE(registry->getNodeContexts().empty());
		EXPECT_TRUE(cachedData(false).empty());
		EXPECT_TRUE(registry->getCarriedOverNodeContexts().empty());
		EXPECT_TRUE(cachedData(true).empty());
		EXPECT_TRUE(registry->getPortCaches().empty());
	}

	size_t heapBaseline = 0;
	ZelRuntimeState *runtimeState = nullptr;
	ZelNodeRegistry *registry = nullptr;
	void *self = nullptr;
	ZelCompositionState *state = nullptr;
	ZelCompositionState *subState = nullptr;
};

TEST_F(StructuresFixture, StartGivesInitialValuesAndStopReleasesEverything)
{
	setUp(version1);
	EXPECT_EQ(valueOf("Source__value"), "1:5");
	EXPECT_EQ(valueOf("Keep__value"), "1:\"k\"");
	EXPECT_EQ(valueOf("Inner__v", subState), "1:\"inner\"");
	// Old is the third node of version1, so its ports report index 2.
	EXPECT_EQ(zelGetNodeIndexForPort(state, "Old__count"), 2u);
	EXPECT_EQ(zelGetTypeIndexForPort(state, "Old__count"), integerType);

	// Ports without data are in every cache, with no data.
	EXPECT_EQ(cachedData(false).at("Top").count("Source__refresh"), 1u);
	EXPECT_EQ(zelGetDataForPort(state, "Source__refresh"), nullptr);
	// A port without data still leads to its node's semaphore; Source is node 0.
	EXPECT_EQ(zelGetNodeSemaphoreForPort(state, "Source__refresh"), zelGetNodeContextSemaphore(zelGetNodeContext(state, 0)));

	// The composition's own context, and the subcomposition's (the context of its node).
	NodeContext *composition = zelGetCompositionContext(state);
	ASSERT_NE(composition, nullptr);
	EXPECT_NE(zelGetNodeContextExecutingGroup(composition), nullptr);
	EXPECT_NE(zelGetNodeContextInstanceData(composition), nullptr);
	// "Top__Sub" is node Sub of "Top", at index 4, so the two lookups must give the very same
	// context and not a copy.
	EXPECT_EQ(zelGetCompositionContext(subState), zelGetNodeContext(state, 4));
	EXPECT_NE(zelGetNodeContext(subState, 0), nullptr);

	// Values go through the composition's functions found through the metadata.
	registry->setPortValue(state, "Keep__value", "\"set\"");
	EXPECT_EQ(valueOf("Keep__value"), "1:\"set\"");
	char *interprocess = registry->getPortValue(state, "Source__value", true);
	char *summary = registry->getPortSummary(state, "Source__value");
	EXPECT_STREQ(interprocess, "2:5");
	EXPECT_STREQ(summary, "0:5");
	free(interprocess);
	free(summary);
	registry->fireTriggerPortEvent(state, "Source__spunOff");
	// One entry shows that the firing reached the fixture's callback with the full port
	// identifier.
	EXPECT_EQ(fired, (std::vector<std::string>{"Source__spunOff"}));

	// A port that no node has: a message, no call, no text.
	testing::internal::CaptureStderr();
	registry->setPortValue(state, "Nobody__value", "1");
	registry->fireTriggerPortEvent(state, "Nobody__spunOff");
	EXPECT_EQ(registry->getPortValue(state, "Nobody__value", false), nullptr);
	EXPECT_EQ(registry->getPortSummary(state, "Nobody__value"), nullptr);
	EXPECT_NE(testing::internal::GetCapturedStderr().find("Couldn't find node metadata for port Top:Nobody__value"),
		std::string::npos);
	// Still the one firing from before: the unknown trigger did not reach the callback.
	EXPECT_EQ(fired.size(), 1u);

	// Makes sure the text ports did register something, as otherwise the equality after the stop
	// would prove nothing.
	EXPECT_GT(zel::heapTrackedCount(), heapBaseline);
	zelFiniContextForTopLevelComposition(state);
	expectEverythingGone();
	EXPECT_EQ(zel::heapTrackedCount(), heapBaseline);
}

TEST_F(StructuresFixture, LiveUpdateKeepsUnchangedContextsAndCarriesReplacedPortData)
{
	setUp(version1);
	// Values that differ from every initial value, so that a carried value can't be mistaken for a
	// fresh one: "kept" against "k", and 42 against 7 in Old and 9 in New.
	registry->setPortValue(state, "Keep__value", "\"kept\"");
	registry->setPortValue(state, "Old__value", "\"carried\"");
	registry->setPortValue(state, "Old__count", "42");
	// Addresses are noted before the update, because equal values alone would not tell a surviving
	// context or block from a new one with copied content.
	NodeContext *compositionContext = zelGetCompositionContext(state);
	NodeContext *keepContext = zelGetNodeContext(state, 1);
	NodeContext *innerContext = zelGetNodeContext(subState, 0);
	void **keepInstanceData = zelGetNodeContextInstanceData(keepContext);
	void *oldValueStorage = zelGetDataForPort(state, "Old__value");
	void *oldCountStorage = zelGetDataForPort(state, "Old__count");

	// The runner hands over the diff, then the old composition is cleaned up.
	std::string diff = readFixture("live-update-diff.json");
	zelSetCompositionDiff(state, strdup(diff.c_str()));
	json_object *replaceObject = nullptr;
	EXPECT_TRUE(zelIsNodeBeingRemovedOrReplaced(state, "Old", &replaceObject));
	EXPECT_NE(replaceObject, nullptr);
	// Gives back the reference received from the call above. The pointer is then cleared, so the
	// later check shows that the two calls for Keep left it untouched.
	json_object_put(replaceObject);
	replaceObject = nullptr;
	EXPECT_FALSE(zelIsNodeBeingRemovedOrReplaced(state, "Keep", &replaceObject));
	EXPECT_FALSE(zelIsNodeBeingAddedOrReplaced(state, "Keep", &replaceObject));
	EXPECT_EQ(replaceObject, nullptr);
	// With a diff held, this clean-up sets surviving contexts and mapped port data aside instead
	// of freeing everything.
	zelFiniContextForTopLevelComposition(state);

	// Between the two compositions only what survives is left, set aside by identifier.
	EXPECT_TRUE(registry->getNodeMetadatas().empty());
	EXPECT_TRUE(registry->getNodeContexts().empty());
	EXPECT_TRUE(cachedData(false).empty());
	// A reference to the registry's own map, not a snapshot: it is empty once the next set-up has
	// taken the contexts back.
	const auto &carriedContexts = registry->getCarriedOverNodeContexts();
	ASSERT_EQ(carriedContexts.count("Top"), 1u);
	EXPECT_EQ(carriedContexts.at("Top").size(), 4u);  // the composition's own, Source, Keep, Sub
	EXPECT_EQ(carriedContexts.at("Top").at(""), compositionContext);
	EXPECT_EQ(carriedContexts.at("Top").at("Keep"), keepContext);
	EXPECT_EQ(carriedContexts.at("Top__Sub").at("Inner"), innerContext);
	// Has to be a copy, because at() returns a reference into the temporary map that cachedData
	// gives back.
	const auto carriedData = cachedData(true).at("Top");
	EXPECT_EQ(carriedData.at("Old__value"), oldValueStorage);
	EXPECT_EQ(carriedData.at("Old__count"), oldCountStorage);
	EXPECT_EQ(carriedData.count("Old__other"), 0u);  // not mapped: released
	EXPECT_EQ(carriedData.count("Gone__x"), 0u);

	// The new version registers its metadata and is set up under the same diff.
	setUp(version2);
	// The contexts set aside are taken back by identifier, so the addresses match those noted
	// before the update even where the index changed.
	EXPECT_EQ(zelGetCompositionContext(state), compositionContext);
	EXPECT_EQ(zelGetNodeContext(state, 3), keepContext);  // Keep moved from index 1 to 3
	EXPECT_EQ(zelGetNodeContextInstanceData(keepContext), keepInstanceData);
	EXPECT_EQ(zelGetNodeContext(subState, 0), innerContext);
	EXPECT_EQ(zelGetCompositionContext(subState), zelGetNodeContext(state, 4));
	EXPECT_EQ(zelGetNodeIndexForPort(state, "Keep__value"), 3u);
	EXPECT_EQ(zelGetNodeIndexForPort(state, "Source__value"), 1u);
	// Neither the initial "k" nor an empty port: the initial value was not applied over the
	// surviving context.
	EXPECT_EQ(valueOf("Keep__value"), "1:\"kept\"");
	EXPECT_EQ(valueOf("Source__value"), "1:5");

	// The replacing node's ports take the replaced node's storage: value → input, count → count.
	EXPECT_EQ(zelGetDataForPort(state, "New__input"), oldValueStorage);
	// The port cache and the port context must agree on the block; otherwise a write through one
	// would not be seen through the other.
	EXPECT_EQ(zelGetPortContextData(zelGetNodeContextPortContext(zelGetNodeContext(state, 2), 0)), oldValueStorage);
	EXPECT_EQ(valueOf("New__input"), "1:\"carried\"");
	// The old node's 42 wins over the 9 that New declares, so replaced data takes precedence over
	// the initial value.
	EXPECT_EQ(valueOf("New__count"), "1:42");
	EXPECT_EQ(zelGetNodeIndexForPort(state, "New__input"), 2u);
	EXPECT_EQ(valueOf("Fresh__y"), "1:\"fresh\"");
	// Whatever was set aside has been used up by the set-up; an entry left here would have no
	// owner in the running composition.
	EXPECT_TRUE(registry->getCarriedOverNodeContexts().empty());
	EXPECT_TRUE(cachedData(true).empty());

	// The runner stops the new version for good: no diff, everything goes.
	zelSetCompositionDiff(state, nullptr);
	// The diff was cleared just before, so this time nothing is set aside and the heap count
	// returns to its baseline.
	zelFiniContextForTopLevelComposition(state);
	expectEverythingGone();
	EXPECT_EQ(zel::heapTrackedCount(), heapBaseline);
}

TEST_F(StructuresFixture, DiffThatNamesUnknownNodesStillGivesEveryNodeAContext)
{
	// A diff held before the first start, calling every node unchanged: nothing was set aside.
	zelSetCompositionDiff(state, strdup("[]"));
	// An empty diff names no node as added, removed or replaced, so each one is looked up among
	// the contexts set aside. None is there, which gives a message and then a newly created
	// context.
	testing::internal::CaptureStderr();
	setUp(version1);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(log.find("Couldn't find context for node Top:Keep"), std::string::npos);
	EXPECT_NE(zelGetCompositionContext(state), nullptr);
	// New contexts start with their initial values, just as in a start without a diff.
	EXPECT_EQ(valueOf("Keep__value"), "1:\"k\"");
	EXPECT_EQ(valueOf("Inner__v", subState), "1:\"inner\"");
	// Without this, the stop would set the contexts aside for a next version, and the check that
	// everything is gone would fail.
	zelSetCompositionDiff(state, nullptr);
	zelFiniContextForTopLevelComposition(state);
	expectEverythingGone();
}

// The thread manager's entry points reach the persistent state's manager with "Top".
TEST_F(StructuresFixture, ThreadManagerEntryPointsUseTheStateComposition)
{
	ZelThreadManager *manager = runtimeState->persistentState->threadManager;
	manager->enableSchedulingWorkers();
	auto queue = zel::DispatchRef::adopt(ZelDispatchQueue_make("org.zel.test.trigger", ZelDispatchQueueAttribute_serial));
	// Starts at 0, so each wait below blocks until a worker has run and signalled; it serves the
	// trigger worker first and the chain worker later.
	auto ran = zel::DispatchRef::adopt(ZelDispatchSemaphore_make(0));
	// It captures nothing, so it converts to the plain function pointer that the scheduling
	// functions take, with the semaphore passed as context.
	auto signal = [](void *semaphore) { ZelDispatchSemaphore_signal(static_cast<ZelDispatchSemaphore>(semaphore)); };

	zelScheduleTriggerWorker(state, queue.get(), ran.get(), signal, 1, 2, 1, 2);
	ZelDispatchSemaphore_wait(ran.get(), ZelDispatchTime_forever);
	// The worker has run, but its threads are not returned by that alone: the pool of event 1
	// stays on record until the returns below.
	ASSERT_TRUE(manager->getWorkerThreadPool(1, "Top").has_value());
	zelGrantThreadsToChain(state, 1, 1, 1, 0);
	zelGrantThreadsToSubcomposition(state, 1, 0, "Top__Sub");
	EXPECT_EQ(manager->getWorkerThreadPool(1, "Top__Sub")->totalThreads, 1);
	// The single upstream entry of chain 1 is chain 0, whose threads are therefore returned before
	// the test waits for the chain worker.
	auto *upstream = static_cast<unsigned long *>(malloc(sizeof(unsigned long)));
	upstream[0] = 0;
	zelScheduleChainWorker(state, ZelDispatchQueue_getGlobal(ZelDispatchPriority_default), ran.get(), signal, 1, 1, 1, 1,
		upstream, 1);
	zelReturnThreadsForChainWorker(state, 1, 0);
	ZelDispatchSemaphore_wait(ran.get(), ZelDispatchTime_forever);
	zelReturnThreadsForChainWorker(state, 1, 1);
	// The subcomposition's pool is still on record, so the event holds its share until the
	// trigger's own return.
	zelReturnThreadsForTriggerWorker(state, 1);
	EXPECT_FALSE(manager->getWorkerThreadPool(1, "Top").has_value());
	// After the last return the event's pool for "Top" is gone and the full budget is available
	// again, including the share granted to the subcomposition.
	EXPECT_EQ(manager->getCompleteThreadPool().threadsAvailable, ZelThreadManager::threadBudget);
	manager->disableSchedulingWorkers();
}

}
