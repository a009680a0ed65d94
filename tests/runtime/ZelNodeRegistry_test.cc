// tests/runtime/ZelNodeRegistry_test.cc: the registry's tables, lookups and carry-over
// operations, called directly. The set-up and tear-down walks over a whole composition are in
// ZelStructuresFixture_test.cc.
#include "runtime/ZelNodeRegistry.h"

#include "platform/ZelRuntimeUtilities.h"
#include "runtime/ZelCompositionDiff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace {

using Registry = ZelNodeRegistry;

// Gives each test an empty registry, together with helpers that fill in metadata, capture messages
// and inspect the port tables for both the running composition and what has been set aside.
class NodeRegistryTest : public testing::Test
{
protected:
	// The registry keeps working with the diff it is pointed to, so the diff has to live at least
	// as long.
	NodeRegistryTest() : registry(&diff) {}

	// Registers nodes with two ports each ("x" with data, "y" event-only) under `composition`.
	void addNodes(const char *composition, std::initializer_list<const char *> nodes)
	{
		for (const char *node : nodes) {
			// The node comes first, since a port is filed under a node that is already registered.
			// Nodes get their index from the order in which they are added, starting at 0.
			registry.addNodeMetadata(composition, node, nullptr, nullptr, nullptr, nullptr, nullptr);
			registry.addPortMetadata(composition, std::string(node) + "__x", "x", 1, "5");
			registry.addPortMetadata(composition, std::string(node) + "__y", "y", 7, "");
		}
	}

	// Returns what the action writes to standard error. GoogleTest allows one such capture at a
	// time, so calls can't be nested.
	template <typename Action>
	std::string logOf(Action action)
	{
		testing::internal::CaptureStderr();
		action();
		return testing::internal::GetCapturedStderr();
	}

	// Every cached entry holds the running composition's port, one set aside, or both; no
	// composition keeps an empty table.
	void expectCachesConsistent()
	{
		// An entry has two slots, `live` for the running composition and `carriedOver` for what
		// was set aside, so one port can hold both during a replacement. An entry with neither
		// should have been erased.
		for (const auto &[composition, ports] : registry.getPortCaches()) {
			EXPECT_FALSE(ports.empty()) << "empty inner table kept for " << composition;
			for (const auto &[port, entry] : ports)
				EXPECT_TRUE(entry.live || entry.carriedOver) << "empty entry kept for " << composition << ":" << port;
		}
	}

	// The data of the cached ports, by composition and port: the running composition's, or
	// (with `carriedOver`) those set aside.
	std::map<std::string, std::map<std::string, void *>> cachedData(bool carriedOver) const
	{
		// A composition appears only if at least one of its ports has the wanted slot filled. An
		// empty result therefore means that no such port exists, and at("Top") throws if "Top" has
		// none.
		std::map<std::string, std::map<std::string, void *>> found;
		for (const auto &[composition, ports] : registry.getPortCaches())
			for (const auto &[port, entry] : ports)
				if (const auto &cached = carriedOver ? entry.carriedOver : entry.live)
					found[composition][port] = cached->data;
		return found;
	}

	// Declared before the registry, so it is constructed first and destroyed last.
	ZelCompositionDiff diff;
	Registry registry;
};

TEST(NodeRegistryIdentifiers, SplitsAtTheLastSeparatorAndJoins)
{
	struct Case
	{
		const char *identifier, *parent, *node;
	};
	// Without a separator the whole identifier is the parent and the node is empty. "Top__S1__S2"
	// splits at the last separator, into "Top__S1" and "S2".
	for (Case c : {Case{"Top", "Top", ""}, Case{"Top__Sub", "Top", "Sub"}, Case{"Top__S1__S2", "Top__S1", "S2"},
			 Case{"", "", ""}, Case{"__N", "", "N"}, Case{"Top__", "Top", ""}}) {
		// Starting from "x" shows that an empty result is really written and not just left over.
		std::string parent = "x", node = "x";
		Registry::splitCompositionIdentifier(c.identifier, parent, node);
		EXPECT_EQ(parent, c.parent) << c.identifier;
		EXPECT_EQ(node, c.node) << c.identifier;
	}
	EXPECT_EQ(Registry::joinCompositionIdentifier("Top__S1", "S2"), "Top__S1__S2");
}

TEST_F(NodeRegistryTest, MetadataLookupsAnswerNeutralValuesAfterAMessage)
{
	// "B__b" contains the separator itself, which tests that port lookups split at the last one.
	addNodes("Top", {"A", "B__b"});
	// The composition's own index is a valid question with an empty answer, so nothing may be
	// logged, unlike for the unknown indexes below.
	EXPECT_EQ(logOf([&] { EXPECT_EQ(registry.getNodeIdentifierForIndex("Top", Registry::topLevelCompositionIndex), ""); }),
		"");
	EXPECT_EQ(registry.getNodeIdentifierForIndex("Top", 1), "B__b");
	EXPECT_NE(logOf([&] { EXPECT_EQ(registry.getNodeIdentifierForIndex("Top", 2), ""); })
				  .find("Couldn't find identifier for node Top:2"),
		std::string::npos);
	EXPECT_NE(logOf([&] { EXPECT_EQ(registry.getNodeIdentifierForIndex("Other", 0), ""); })
				  .find("Couldn't find identifier for node Other:0"),
		std::string::npos);

	EXPECT_EQ(registry.getNodeIndexForIdentifier("Top", ""), Registry::topLevelCompositionIndex);
	EXPECT_EQ(registry.getNodeIndexForIdentifier("Top", "B__b"), 1u);
	// The answer for an unknown node is 2^64 - 2. It can't be taken for a real index such as 0, so
	// callers can tell a miss from the first node.
	std::string log = logOf([&] { EXPECT_EQ(registry.getNodeIndexForIdentifier("Top", "Nope"), 18446744073709551614u); });
	EXPECT_NE(log.find("Couldn't find index for node Top:Nope"), std::string::npos);
	// The message also names the source file and the function that failed.
	EXPECT_NE(log.find("ZelNodeRegistry.cc:"), std::string::npos);
	EXPECT_NE(log.find("getNodeIndexForIdentifier"), std::string::npos);

	// A port belongs to the node named by everything before its last "__".
	const Registry::NodeMetadata *node = registry.getNodeMetadataForPort("Top", "B__b__x");
	ASSERT_NE(node, nullptr);
	EXPECT_EQ(node->identifier, "B__b");
	// Asserted, not just expected, because the next lines index into the vector.
	ASSERT_EQ(node->ports.size(), 2u);
	EXPECT_EQ(node->ports[0].identifier, "B__b__x");
	EXPECT_EQ(node->ports[0].name, "x");
	EXPECT_EQ(node->ports[0].typeIndex, 1u);
	EXPECT_EQ(node->ports[0].initialValue, "5");
	// "B__x" would belong to a node "B". That "B__b" exists doesn't help, as the node's name must
	// match in full.
	EXPECT_NE(logOf([&] { EXPECT_EQ(registry.getNodeMetadataForPort("Top", "B__x"), nullptr); })
				  .find("Couldn't find node metadata for port Top:B__x"),
		std::string::npos);
	EXPECT_NE(logOf([&] { EXPECT_EQ(registry.getNodeMetadataForPort("Top", "NoSeparator"), nullptr); })
				  .find("Couldn't find node metadata for port Top:NoSeparator"),
		std::string::npos);

	EXPECT_NE(logOf([&] { EXPECT_EQ(registry.getCompositionIdentifierForHash(12345), ""); })
				  .find("Couldn't find composition identifier for hash 12345"),
		std::string::npos);

	// A port before any node of its composition has nowhere to go.
	EXPECT_NE(logOf([&] { registry.addPortMetadata("Empty", "A__x", "x", 1, ""); }).find("Empty:A__x"), std::string::npos);
	// The failed call must not leave an empty table behind for the composition.
	EXPECT_EQ(registry.getNodeMetadatas().count("Empty"), 0u);
}

TEST_F(NodeRegistryTest, NodeContextsAreKeyedByHashAndIndex)
{
	addNodes("Top", {"A", "Sub"});
	// These live on the stack, while the registry frees contexts that are still filed when it is
	// destroyed. Each one therefore has to be removed again before the test ends.
	NodeContext first{}, second{}, composition{}, sub{};
	registry.addNodeContext("Top", 0, &first);
	// Filing a context is what makes the composition's hash resolvable.
	EXPECT_EQ(registry.getCompositionIdentifierForHash(ZelRuntimeUtilities::hash("Top")), "Top");
	// The newer context takes the place of the older, with a message. The older one is not freed,
	// which for a stack object would be fatal.
	EXPECT_NE(logOf([&] { registry.addNodeContext("Top", 0, &second); }).find("Context overwritten for node Top:A"),
		std::string::npos);
	EXPECT_EQ(registry.getNodeContext("Top", 0), &second);
	EXPECT_EQ(registry.getNodeContext(ZelRuntimeUtilities::hash("Top"), 0, "Top"), &second);

	// A miss logs and inserts nothing.
	EXPECT_NE(logOf([&] { EXPECT_EQ(registry.getNodeContext("Top", 1), nullptr); })
				  .find("Couldn't find context for node Top:Sub"),
		std::string::npos);
	// Only index 0 is filed; a lookup that inserted a null for index 1 would make this 2.
	EXPECT_EQ(registry.getNodeContexts().at(ZelRuntimeUtilities::hash("Top")).size(), 1u);

	// The composition's own context, and a subcomposition's (its node in the parent).
	registry.addNodeContext("Top", Registry::topLevelCompositionIndex, &composition);
	registry.addNodeContext("Top", 1, &sub);
	registry.addNodeContext("Top__Sub", Registry::topLevelCompositionIndex, &composition);
	// A top-level composition is found under its own special index. "Top__Sub" is split into "Top"
	// and "Sub" instead, and answers with the context of node 1 in the parent, not with the one
	// filed under its own index.
	EXPECT_EQ(registry.getCompositionContext("Top"), &composition);
	EXPECT_EQ(registry.getCompositionContext("Top__Sub"), &sub);

	// Removing the subcomposition's node forgets the subcomposition's hash too.
	registry.removeNodeContext("Top", 1);
	EXPECT_EQ(registry.getCompositionIdentifierForHashTable().count(ZelRuntimeUtilities::hash("Top__Sub")), 0u);
	// Its own entry is still filed although the hash is forgotten, so it has to be taken out
	// separately.
	registry.removeNodeContext("Top__Sub", Registry::topLevelCompositionIndex);

	// Removing the last context of a composition removes its hash from the table.
	registry.removeNodeContext("Top", Registry::topLevelCompositionIndex);
	registry.removeNodeContext("Top", 0);
	EXPECT_TRUE(registry.getNodeContexts().empty());
	// The message can still name node A, because names come from the metadata, which removing a
	// context leaves alone.
	EXPECT_NE(logOf([&] { registry.removeNodeContext("Top", 0); }).find("Couldn't find context for node Top:A"),
		std::string::npos);

	// Set aside under the node identifier, and taken back.
	registry.addNodeContext("Top", 1, &sub);
	// Moves the context from the table by index to one by node identifier, since a node's index
	// may differ in the next composition while its identifier stays.
	registry.relocateNodeContext("Top", 1);
	EXPECT_TRUE(registry.getNodeContexts().empty());
	EXPECT_EQ(registry.getCarriedOverNodeContexts().at("Top").at("Sub"), &sub);
	EXPECT_NE(logOf([&] { registry.relocateNodeContext("Top", 1); }).find("Couldn't find context for node Top:Sub"),
		std::string::npos);
	// Files the context under its index again and empties the set-aside table, so a context is
	// never in both.
	EXPECT_EQ(registry.carryOverNodeContext("Top", 1), &sub);
	EXPECT_TRUE(registry.getCarriedOverNodeContexts().empty());
	EXPECT_EQ(registry.getNodeContext("Top", 1), &sub);
	// Node A was never set aside, so there is nothing to take back.
	EXPECT_NE(logOf([&] { EXPECT_EQ(registry.carryOverNodeContext("Top", 0), nullptr); })
				  .find("Couldn't find context for node Top:A"),
		std::string::npos);
	registry.removeNodeContext("Top", 1);
}

// Follows ports through registration, setting aside, taking back and removal, checking after the
// main steps that no empty entries or tables remain.
TEST_F(NodeRegistryTest, PortCachesStayConsistentThroughEveryOperation)
{
	addNodes("Top", {"A", "B"});
	long a = 1;
	ZelDispatchSemaphore semaphoreA = ZelDispatchSemaphore_make(1);
	registry.addPortIdentifier("Top", "A__x", &a, semaphoreA, 0, 1);
	// An event-only port is registered with null data. Looking it up also returns null, but unlike
	// a miss it logs nothing.
	registry.addPortIdentifier("Top", "A__y", nullptr, semaphoreA, 0, 7);
	// Registering a port twice logs a message and overwrites the entry; it doesn't add a second
	// one.
	EXPECT_NE(logOf([&] { registry.addPortIdentifier("Top", "A__x", &a, semaphoreA, 0, 1); })
				  .find("Cache overwritten for port Top:A__x"),
		std::string::npos);
	expectCachesConsistent();
	EXPECT_EQ(registry.getDataForPort("Top", "A__x"), &a);
	EXPECT_EQ(registry.getDataForPort("Top", "A__y"), nullptr);  // registered, without data
	EXPECT_EQ(registry.getNodeSemaphoreForPort("Top", "A__y"), semaphoreA);
	EXPECT_EQ(registry.getTypeIndexForPort("Top", "A__y"), 7u);

	// Misses: a message each, and none, none, 0, 0.
	std::string log = logOf([&] {
		EXPECT_EQ(registry.getDataForPort("Top", "Z__z"), nullptr);
		EXPECT_EQ(registry.getNodeSemaphoreForPort("Top", "Z__z"), nullptr);
		// 0 is also a valid node index, so only the message tells this miss from a real answer.
		EXPECT_EQ(registry.getNodeIndexForPort("Other", "A__x"), 0u);
		EXPECT_EQ(registry.getTypeIndexForPort("Top", "Z__z"), 0u);
	});
	for (const char *message : {"Couldn't find data for port Top:Z__z", "Couldn't find node semaphore for port Top:Z__z",
			 "Couldn't find node index for port Other:A__x", "Couldn't find type index for port Top:Z__z"})
		EXPECT_NE(log.find(message), std::string::npos) << message;

	// Set aside, then taken back under a new node index and type index.
	registry.relocatePortIdentifier("Top", "A__x");
	expectCachesConsistent();
	// A__y is still live, which is why "Top" is present in the map at all.
	EXPECT_EQ(cachedData(false).at("Top").count("A__x"), 0u);
	EXPECT_EQ(cachedData(true).at("Top").at("A__x"), &a);
	// Data and semaphore are kept, while the node index (0 to 5) and the type index (1 to 2) take
	// the new composition's values.
	registry.carryOverPortIdentifier("Top", "A__x", 5, 2);
	expectCachesConsistent();
	EXPECT_TRUE(cachedData(true).empty());
	EXPECT_EQ(registry.getDataForPort("Top", "A__x"), &a);
	EXPECT_EQ(registry.getNodeSemaphoreForPort("Top", "A__x"), semaphoreA);
	EXPECT_EQ(registry.getNodeIndexForPort("Top", "A__x"), 5u);
	EXPECT_EQ(registry.getTypeIndexForPort("Top", "A__x"), 2u);
	// The entry was used up by the first call, so taking it back again finds nothing.
	EXPECT_NE(logOf([&] { registry.carryOverPortIdentifier("Top", "A__x", 5, 2); })
				  .find("Couldn't find cache for port Top:A__x"),
		std::string::npos);
	EXPECT_NE(logOf([&] { registry.removeCarriedOverPortIdentifier("Top", "A__x"); })
				  .find("Couldn't find cache for port Top:A__x"),
		std::string::npos);

	// Removing the last ports removes the composition's inner tables too.
	registry.removePortIdentifier("Top", "A__x");
	registry.removePortIdentifier("Top", "A__y");
	expectCachesConsistent();
	EXPECT_TRUE(cachedData(false).empty());
	EXPECT_TRUE(cachedData(false).empty());
	log = logOf([&] { registry.removePortIdentifier("Top", "A__x"); });
	// find answers npos, the greatest value, for a missing text. The strict comparisons below thus
	// prove the first three messages present as well as ordered, and only the last needs a check
	// of its own.
	size_t data = log.find("Couldn't find data for port Top:A__x");
	size_t semaphore = log.find("Couldn't find node semaphore for port Top:A__x");
	size_t index = log.find("Couldn't find node index for port Top:A__x");
	size_t type = log.find("Couldn't find type index for port Top:A__x");
	EXPECT_LT(data, semaphore);
	EXPECT_LT(semaphore, index);
	EXPECT_LT(index, type);
	EXPECT_NE(type, std::string::npos);

	// Carry-over across a replacement that maps port A__x to port B__x.
	registry.addPortIdentifier("Top", "A__x", &a, semaphoreA, 0, 1);
	// Port A__x now exists only as set aside, as it would after the old composition was torn down.
	registry.relocatePortIdentifier("Top", "A__x");
	void *ownStorage = malloc(sizeof(long));
	PortContext *portB = zelCreatePortContext(ownStorage, false, nullptr);
	registry.addPortIdentifier("Top", "B__x", ownStorage, nullptr, 1, 1);
	// Points both the port context and the cached entry of B__x at the storage of A__x. If only
	// one of them changed, the node and the registry would work on different data.
	registry.carryOverPortData("Top", "A__x", "B__x", portB);
	EXPECT_EQ(zelGetPortContextData(portB), &a);
	EXPECT_EQ(registry.getDataForPort("Top", "B__x"), &a);
	EXPECT_EQ(cachedData(true).at("Top").count("A__x"), 1u);  // the caller removes it
	registry.removeCarriedOverPortIdentifier("Top", "A__x");
	expectCachesConsistent();
	EXPECT_TRUE(cachedData(true).empty());
	// The message names B__x, the port that was to receive the data, and not the A__x that is
	// missing.
	EXPECT_NE(logOf([&] { registry.carryOverPortData("Top", "A__x", "B__x", portB); })
				  .find("Couldn't find data for carried-over port Top:B__x"),
		std::string::npos);
	// Has to come before the free: retaining keeps zelFreePortContext from releasing the data, and
	// freeing a stack address would be fatal.
	zelRetainPortContextData(portB);  // &a is on the stack
	zelFreePortContext(portB);
	registry.removePortIdentifier("Top", "B__x");
	// Released last, since the entries removed above refer to it.
	ZelDispatch_release(semaphoreA);
}

// Under the address sanitizer: contexts and set-aside storage left in the tables are freed
// with the registry, and nothing is freed twice.
TEST(NodeRegistryOwnership, FreesWhatIsStillFiledWhenDestroyed)
{
	ZelCompositionDiff diff;
	auto registry = std::make_unique<ZelNodeRegistry>(&diff);
	for (const char *node : {"Live", "Kept", "Replaced"}) {
		registry->addNodeMetadata("Top", node, nullptr, nullptr, nullptr, nullptr, nullptr);
		registry->addPortMetadata("Top", std::string(node) + "__x", "x", 1, "");
	}
	// Builds a node entirely on the heap, so that the registry's destructor can free it. The
	// cached port refers to the storage and semaphore that belong to the node context; it makes no
	// copies.
	auto makeNode = [&](uint64_t index) {
		NodeContext *nodeContext = zelCreateNodeContext(true, false, 0);
		auto **ports = static_cast<PortContext **>(malloc(sizeof(PortContext *)));
		ports[0] = zelCreatePortContext(malloc(8), false, nullptr);
		zelSetNodeContextPortContexts(nodeContext, ports, 1);
		registry->addNodeContext("Top", index, nodeContext);
		registry->addPortIdentifier("Top", registry->getNodeIdentifierForIndex("Top", index) + "__x",
			zelGetPortContextData(ports[0]), zelGetNodeContextSemaphore(nodeContext), index, 1);
		return nodeContext;
	};
	makeNode(0);
	makeNode(1);
	NodeContext *replaced = makeNode(2);
	// Kept is set aside whole; Replaced hands on its storage and goes.
	registry->relocatePortIdentifier("Top", "Kept__x");
	// Kept's storage can now be reached through both the set-aside port and the set-aside context,
	// yet must be freed only once.
	registry->relocateNodeContext("Top", 1);
	// Without this, freeing the node below would also free the storage that the set-aside port
	// still refers to.
	zelRetainPortContextData(zelGetNodeContextPortContext(replaced, 0));
	registry->relocatePortIdentifier("Top", "Replaced__x");
	// Removing only takes the context out of the table, so the caller has to free it.
	registry->removeNodeContext("Top", 2);
	zelFreeNodeContext(replaced);
	// Three things are left to free: Live's context in the live table, Kept's context in the
	// set-aside table, and Replaced's storage, which only its set-aside port still holds.
	registry.reset();
}

TEST_F(NodeRegistryTest, DefaultsToTheTopLevelIdentifier)
{
	// Until a top-level identifier is set, there is no default to fall back on, and a given
	// identifier is always returned unchanged.
	EXPECT_EQ(registry.defaultToTopLevelCompositionIdentifier(""), "");
	registry.setTopLevelCompositionIdentifier("Top");
	EXPECT_EQ(registry.defaultToTopLevelCompositionIdentifier(""), "Top");
	EXPECT_EQ(registry.defaultToTopLevelCompositionIdentifier("Top__Sub"), "Top__Sub");
}

TEST_F(NodeRegistryTest, MissingIdentifierVariableFailsTheStart)
{
	// This program exports no zelTopLevelCompositionIdentifier.
	try {
		// RTLD_DEFAULT searches the whole process for the symbol, in place of one library handle.
		registry.updateCompositionSymbols(RTLD_DEFAULT);
		ADD_FAILURE() << "no error";
	} catch (const std::runtime_error &error) {
		// rfind with position 0 can match only at the start, so this checks the prefix. What
		// follows the colon is shown on failure but not compared.
		EXPECT_EQ(std::string(error.what()).rfind("The composition couldn't be started because its "
												  "zelTopLevelCompositionIdentifier variable couldn't be found : ",
					  0),
			0u)
			<< error.what();
	}
}

TEST_F(NodeRegistryTest, PrintsFiveSectionsInTableOrder)
{
	testing::internal::CaptureStdout();
	// An empty registry still prints all five headings, so the sections keep their place in the
	// output.
	registry.print();
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		"=== node metadatas ===\n\n\n"
		"=== node contexts ===\n\n\n"
		"=== carried-over node contexts ===\n\n\n"
		"=== cached ports ===\n\n\n"
		"=== carried-over cached ports ===\n\n\n");

	addNodes("Top", {"A", "B"});
	// Only node A gets a context and only port A__x is cached, so B and A__y must show up in the
	// metadata section alone, as part of the names and port counts.
	NodeContext a{};
	long value = 0;
	registry.addNodeContext("Top", 0, &a);
	registry.addPortIdentifier("Top", "A__x", &value, nullptr, 0, 1);
	testing::internal::CaptureStdout();
	registry.print();
	std::string printed = testing::internal::GetCapturedStdout();
	// The addresses are formatted with %p here too, as they differ between runs and the way %p
	// looks depends on the platform.
	char contextLine[64], portLine[64];
	snprintf(contextLine, sizeof contextLine, "    A %p\n", static_cast<void *>(&a));
	snprintf(portLine, sizeof portLine, "    A__x %p\n", static_cast<void *>(&value));
	EXPECT_EQ(printed,
		std::string("=== node metadatas ===\n\n  Top\n    0 A, 2 ports\n    1 B, 2 ports\n\n"
					"=== node contexts ===\n\n  Top\n")
			+ contextLine + "\n=== carried-over node contexts ===\n\n\n=== cached ports ===\n\n  Top\n" + portLine
			+ "\n=== carried-over cached ports ===\n\n\n");
	// The context is on the stack and must be out of the table before the registry is destroyed.
	registry.removeNodeContext("Top", 0);
	registry.removePortIdentifier("Top", "A__x");
}

}
