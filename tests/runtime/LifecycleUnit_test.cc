// The runtime's lifecycle classes on their own: the persistent state's counters and
// callbacks, the termination count, the entry-point look-up and the enum merge. The program
// exports its own symbols, so the look-ups by name find the stand-in types below.
#include "runtime/ZelRuntimeCommunicator.h"
#include "runtime/ZelNodeRegistry.h"
#include "runtime/ZelRuntimeEntryPoints.h"
#include "runtime/ZelRuntimePersistentState.h"
#include "runtime/ZelRuntimeState.h"

#include "platform/ZelExport.h"
#include "platform/ZelHeap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <json-c/json.h>
#include <set>
#include <thread>
#include <vector>

namespace {

// Plays the list objects that the exported functions below hand to the enum merge.
struct StandInList
{
	std::vector<uint64_t> values;
};

void freeStandInList(void *list)
{
	delete static_cast<StandInList *>(list);
}

// Registers the list together with the function that deletes it, so that the heap can free it and
// zel::heapCount() can tell whether it is still known.
void *makeList(std::vector<uint64_t> values)
{
	auto *list = new StandInList{std::move(values)};
	ZelRegister(list, freeStandInList);
	return list;
}

unsigned long countOf(void *list)
{
	return static_cast<StandInList *>(list)->values.size();
}

// Indices start at 1 and are clamped to the list. For {0, 1}, indices 0 and 1 give the first
// value, while 2 and 5 give the second. The list must not be empty.
uint64_t valueOf(void *list, unsigned long index)
{
	auto &values = static_cast<StandInList *>(list)->values;
	return values[index == 0 ? 0 : std::min<unsigned long>(index, values.size()) - 1];
}

// The list most recently made by LifecycleFlag or LifecycleCase. A test looks its address up after
// the merge and must not dereference it, as the list is expected to be gone.
void *lastList = nullptr;

}

// A boolean-like type (JSON booleans), a string enumeration, and a type with a list but no
// JSON strings at all.
ZEL_BEGIN_C
ZEL_EXPORT void *LifecycleFlag_getAllowedValues(void) { return lastList = makeList({0, 1}); }
// A JSON boolean, not a string: this is what makes the merge leave out the menu for this type.
ZEL_EXPORT json_object *LifecycleFlag_getJson(uint64_t value) { return json_object_new_boolean(value != 0); }
// Summaries are allocated copies, never literals, so that they can be passed to free().
ZEL_EXPORT char *LifecycleFlag_getSummary(uint64_t value) { return strdup(value ? "yes" : "no"); }
ZEL_EXPORT unsigned long ZelListGetCount_LifecycleFlag(void *list) { return countOf(list); }
ZEL_EXPORT uint64_t ZelListGetValue_LifecycleFlag(void *list, unsigned long index) { return valueOf(list, index); }

ZEL_EXPORT void *LifecycleCase_getAllowedValues(void) { return lastList = makeList({0, 1}); }
// For value 1 the JSON string is "upper" and the summary "UPPER". The difference shows in the
// expected menu which of the two becomes "value" and which "name".
ZEL_EXPORT json_object *LifecycleCase_getJson(uint64_t value) { return json_object_new_string(value ? "upper" : "lower"); }
ZEL_EXPORT char *LifecycleCase_getSummary(uint64_t value) { return strdup(value ? "UPPER" : "lower"); }
ZEL_EXPORT unsigned long ZelListGetCount_LifecycleCase(void *list) { return countOf(list); }
ZEL_EXPORT uint64_t ZelListGetValue_LifecycleCase(void *list, unsigned long index) { return valueOf(list, index); }

// Missing ZelListGetValue_: not an enumeration the runner can show.
ZEL_EXPORT void *LifecycleHalf_getAllowedValues(void) { return makeList({0}); }
// Everything but the value look-up exists for this type, so the merge has to notice that single
// gap and return null.
ZEL_EXPORT json_object *LifecycleHalf_getJson(uint64_t) { return json_object_new_string("x"); }
ZEL_EXPORT char *LifecycleHalf_getSummary(uint64_t) { return strdup("x"); }
ZEL_EXPORT unsigned long ZelListGetCount_LifecycleHalf(void *list) { return countOf(list); }
ZEL_END_C

namespace {

// One call of zel::mergeEnumDetails() and its exact result, white space included.
struct MergeCase
{
	const char *name;
	const char *typeName;
	const char *details;
	const char *expected;  // null: no merge, the details go out unchanged
};

class LifecycleEnumMerge : public testing::TestWithParam<MergeCase> {};

TEST_P(LifecycleEnumMerge, AddsAMenuOnlyForStringValues)
{
	// The result belongs to the caller. It may be null, which free() accepts.
	char *merged = zel::mergeEnumDetails(GetParam().typeName, GetParam().details);
	if (GetParam().expected)
		EXPECT_STREQ(merged, GetParam().expected);
	else
		EXPECT_EQ(merged, nullptr) << merged;
	free(merged);
}

// The spaces in the expected texts come from json-c writing the object out again, even where no
// menu was added. That tells a re-serialised result from a null one, after which the original
// details are used.
INSTANTIATE_TEST_SUITE_P(Cases, LifecycleEnumMerge, testing::Values(
	MergeCase{"StringValues", "LifecycleCase", "{\"default\":\"lower\"}",
		"{ \"default\": \"lower\", \"menuItems\": [ { \"value\": \"lower\", \"name\": \"lower\" }, "
		"{ \"value\": \"upper\", \"name\": \"UPPER\" } ] }"},
	MergeCase{"BooleanValuesAreReserialisedWithoutMenu", "LifecycleFlag", "{\"default\":false}", "{ \"default\": false }"},
	MergeCase{"NoAllowedValues", "LifecycleNothing", "{}", nullptr},
	MergeCase{"IncompleteType", "LifecycleHalf", "{}", nullptr},
	MergeCase{"DetailsThatDoNotParse", "LifecycleCase", "{\"default\":", nullptr},
	MergeCase{"DetailsThatAreNoObject", "LifecycleCase", "[1, 2]", nullptr},
	MergeCase{"NoDetails", "LifecycleCase", nullptr, nullptr}),
	[](const testing::TestParamInfo<MergeCase> &info) { return std::string(info.param.name); });

// The parameterised cases run under the name Cases/LifecycleEnumMerge, so this plain test can
// share the suite name.
TEST(LifecycleEnumMerge, ReleasesTheListOfAllowedValues)
{
	free(zel::mergeEnumDetails("LifecycleCase", "{}"));
	int count = 0;
	// heapCount() returns false for an address it doesn't know. If it returns true, the merge has
	// kept a reference and the message shows how many.
	EXPECT_FALSE(zel::heapCount(lastList, &count)) << "the list is gone, count " << count;
}

class LifecycleEventIds : public testing::TestWithParam<int> {};

// Threads take ids from one shared state at the same time, and the ids are compared only after all
// threads have ended.
TEST_P(LifecycleEventIds, StartAtOneAndNeverRepeat)
{
	ZelRuntimePersistentState persistentState("/work");
	int threadCount = GetParam();
	constexpr int perThread = 5000;
	// One vector for each thread, all made before the first thread starts, so that no locking
	// hides a race in the counter itself.
	std::vector<std::vector<uint64_t>> taken(threadCount);
	std::vector<std::thread> threads;
	for (int t = 0; t < threadCount; ++t)
		threads.emplace_back([&, t] {
			// `t` is captured by value because the loop goes on changing it while the thread runs.
			for (int i = 0; i < perThread; ++i)
				taken[t].push_back(persistentState.getNextEventId());
		});
	for (auto &thread : threads)
		thread.join();
	// A set drops duplicates, so its size equals the number of ids taken only if none repeats: 8
	// threads must leave 40000. The order in which a thread sees its ids isn't checked.
	std::set<uint64_t> all;
	for (const auto &ids : taken)
		all.insert(ids.begin(), ids.end());
	EXPECT_EQ(all.size(), size_t(threadCount) * perThread);
	EXPECT_EQ(*all.begin(), 1u);
}

// One thread checks plain counting; 2 and 8 check it under contention.
INSTANTIATE_TEST_SUITE_P(Threads, LifecycleEventIds, testing::Values(1, 2, 8));

TEST(LifecyclePersistentState, WorkingDirectoryDefaultsToTheCurrentOne)
{
	ZelRuntimePersistentState given("/some/folder");
	// The returned path is the caller's to free, here and for the second state below.
	char *directory = given.getWorkingDirectory();
	EXPECT_STREQ(directory, "/some/folder");
	free(directory);

	ZelRuntimePersistentState current("");
	directory = current.getWorkingDirectory();
	EXPECT_EQ(std::string(directory), ZelRuntimePersistentState::getCurrentWorkingDirectory());
	EXPECT_FALSE(std::string(directory).empty());
	free(directory);
}

// These are globals because the callbacks are lambdas that capture nothing and so have no other
// way to report back.
std::vector<std::string> callbackOrder;
void *runtimeStateDuringCallback = nullptr;
// This text survives if no composition state was current during the callback, so the comparison in
// the test fails visibly.
std::string identifierDuringCallback = "(no state)";

TEST(LifecyclePersistentState, FiniCallbacksRunInOrderWithTheStateCurrentAndStay)
{
	ZelRuntimeState runtimeState;
	ZelRuntimePersistentState persistentState("");
	// The callbacks can see the runtime only through this link; the test checks that the same
	// pointer reaches them.
	persistentState.runtimeState = &runtimeState;
	callbackOrder.clear();
	persistentState.addFiniCallback([] {
		callbackOrder.push_back("first");
		if (ZelCompositionState *state = zel::currentCompositionState()) {
			runtimeStateDuringCallback = state->runtimeState;
			identifierDuringCallback = state->compositionIdentifier;
		}
	});
	persistentState.addFiniCallback([] { callbackOrder.push_back("second"); });

	persistentState.callFiniCallbacks();
	EXPECT_EQ(callbackOrder, (std::vector<std::string>{"first", "second"}));
	EXPECT_EQ(runtimeStateDuringCallback, &runtimeState);
	EXPECT_EQ(identifierDuringCallback, "");
	EXPECT_EQ(zel::currentCompositionState(), nullptr) << "taken off the thread again";

	// A second call runs both callbacks again, 2 + 2 = 4 entries, so calling them doesn't consume
	// the list.
	persistentState.callFiniCallbacks();
	EXPECT_EQ(callbackOrder.size(), 4u) << "the list stays as it was";
}

TEST(LifecycleRuntimeState, AMissingEntryPointNamesItself)
{
	ZelRuntimeState runtimeState;
	void *self = dlopen(nullptr, RTLD_NOW);
	try {
		runtimeState.init(nullptr, nullptr, nullptr, false, 0, -1, true, "", self);
		FAIL() << "init went through without a composition";
	} catch (const std::runtime_error &error) {
		std::string text = error.what();
		// rfind() from position 0 matches only at the start, so this is a prefix check.
		EXPECT_EQ(text.rfind("The composition couldn't be started because its zelSetup() function couldn't be found : ", 0), 0u)
			<< text;
		EXPECT_GT(text.size(), strlen("The composition couldn't be started because its zelSetup() function couldn't be found : "))
			<< "the loader's own text follows";
	}
	dlclose(self);
}

TEST(LifecycleRuntimeState, TerminationCountNeverGoesBelowZero)
{
	ZelRuntimeState runtimeState;
	void *self = dlopen(nullptr, RTLD_NOW);
	// The failed init() must leave the object usable, as the termination count is exercised
	// afterwards.
	EXPECT_THROW(runtimeState.init(nullptr, nullptr, nullptr, false, 0, -1, true, "", self), std::runtime_error);
	dlclose(self);

	EXPECT_TRUE(runtimeState.mayBeTerminated());
	// The count goes 0, still 0 after this enable, 1 after the disable, then 0 again. Had it
	// dropped to -1 here, the disable would only bring it to 0 and termination would wrongly be
	// allowed.
	runtimeState.enableTermination();
	runtimeState.disableTermination();
	EXPECT_FALSE(runtimeState.mayBeTerminated());
	runtimeState.enableTermination();
	EXPECT_TRUE(runtimeState.mayBeTerminated());
	// Two disables and one enable leave 1, so each disable needs an enable of its own.
	runtimeState.disableTermination();
	runtimeState.disableTermination();
	runtimeState.enableTermination();
	EXPECT_FALSE(runtimeState.mayBeTerminated());
}

TEST(LifecycleEntryPoints, WithoutARuntimeAnswerNeutralValues)
{
	// A null state falls back on the current runtime, so one left over from another test would
	// change the answers.
	ASSERT_EQ(zel::currentRuntimeState(), nullptr);
	ZelCompositionState withoutRuntime{nullptr, "Top"};
	// Covers both ways of having no runtime: no state at all, and a state whose runtime is null.
	for (ZelCompositionState *state : {static_cast<ZelCompositionState *>(nullptr), &withoutRuntime}) {
		EXPECT_EQ(zelGetNodeContext(state, 0), nullptr);
		EXPECT_EQ(zelGetCompositionContext(state), nullptr);
		EXPECT_EQ(zelGetDataForPort(state, "A__x"), nullptr);
		EXPECT_EQ(zelGetTypeIndexForPort(state, "A__x"), 0u);
		EXPECT_EQ(zelGetInputPortString(state, "A__x", false), nullptr);
		EXPECT_FALSE(zelIsNodeBeingAddedOrReplaced(state, "A", nullptr));
		EXPECT_FALSE(zelShouldSendPortDataTelemetry(state, "A__x"));
		EXPECT_EQ(zelGetNextEventId(state), 0u);
		EXPECT_EQ(zelGetTriggerWorkersScheduled(state), nullptr);
		EXPECT_EQ(zelGetRunnerPid(state), -1);
		EXPECT_FALSE(zelIsPaused(state));
		zelSetCompositionDiff(state, strdup("[]"));  // taken over and freed: a leak otherwise
		// These calls return nothing to compare; the test is that they come back without a runtime
		// to act on.
		zelSendError(state, "nobody listens");
		zelStopComposition(state);
		zelReturnThreadsForTriggerWorker(state, 1);
	}
}

TEST(LifecycleEntryPoints, TheCurrentRuntimeIsActedOnOnlyOnceItsStartWentThrough)
{
	ZelRuntimeState runtimeState;
	runtimeState.persistentState = new ZelRuntimePersistentState("");
	runtimeState.persistentState->runtimeState = &runtimeState;
	runtimeState.persistentState->nodeRegistry->setTopLevelCompositionIdentifier("Top");
	// Names the runtime directly, unlike a null state, which relies on the current one.
	ZelCompositionState named{&runtimeState, "Top"};

	zel::makeRuntimeStateCurrent(&runtimeState);
	EXPECT_EQ(zelRuntimeState, &runtimeState);
	EXPECT_EQ(zelGetNextEventId(nullptr), 0u) << "not before its init went through";
	EXPECT_EQ(zelGetNextEventId(&named), 0u) << "however it is named";

	zel::markCurrentRuntimeStateReady();
	// The first id is 1, which shows that the refused calls above didn't use up any.
	EXPECT_EQ(zelGetNextEventId(nullptr), 1u);
	EXPECT_EQ(zelGetNextEventId(&named), 2u);
	// A null state stands for the top-level composition.
	zelAddNodeMetadata(nullptr, "A", nullptr, nullptr, nullptr, nullptr, nullptr);
	// Index 0 under "Top" shows that the node was added to the top-level composition although the
	// state was null.
	EXPECT_EQ(runtimeState.persistentState->nodeRegistry->getNodeIndexForIdentifier("Top", "A"), 0u);

	zel::forgetRuntimeState(&runtimeState);
	EXPECT_EQ(zel::currentRuntimeState(), nullptr);
	EXPECT_EQ(zelRuntimeState, nullptr);
	EXPECT_EQ(zelGetNextEventId(nullptr), 0u);
	// The id is 3 and not 4, as the refused call just before took none.
	EXPECT_EQ(zelGetNextEventId(&named), 3u) << "a runtime named by the state needs no current one";
}

}
