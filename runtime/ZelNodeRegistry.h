// runtime/ZelNodeRegistry.h: the runtime's directory of what the compiled composition registers
// about its nodes: per composition the ordered node metadata, the node context of every node
// (keyed by composition hash and node index, so a lookup compares no text), and a cache from a
// port identifier to the port's data, node semaphore, node index and type index. During a live
// update it also holds what survives the update (carried over), keyed by node and port
// identifiers, until the new composition takes it back under its own node indices.
//
// One per process, owned by the persistent runtime state. The tables change only while a
// composition's contexts are initialised or finalised (no events flow then); while it runs
// they are only read. Every miss is logged and answered with a neutral value.
#pragma once

#include "platform/ZelCompositionState.h"
#include "platform/ZelDispatch.h"
#include "runtime/ZelRuntimeContext.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZelCompositionDiff;


class ZelNodeRegistry
{
public:
	static constexpr uint64_t topLevelCompositionIndex = UINT64_MAX;
	static constexpr uint64_t invalidCompositionIndex = UINT64_MAX - 1;

	struct PortMetadata
	{
		std::string identifier;
		std::string name;
		uint64_t typeIndex = 0;
		// JSON text; empty when the port has none.
		std::string initialValue;
	};

	struct NodeMetadata
	{
		std::string identifier;
		std::vector<PortMetadata> ports;
		ZelCompositionCreateContextForNode compositionCreateContextForNode = nullptr;
		ZelCompositionSetPortValue compositionSetPortValue = nullptr;
		ZelCompositionGetPortValue compositionGetPortValue = nullptr;
		ZelCompositionFireTriggerPortEvent compositionFireTriggerPortEvent = nullptr;
		ZelCompositionReleasePortData compositionReleasePortData = nullptr;
	};

	// The set-up and tear-down walks ask `compositionDiff` (the persistent state's) how each
	// node fares in a live update.
	explicit ZelNodeRegistry(ZelCompositionDiff *compositionDiff);
	~ZelNodeRegistry();
	ZelNodeRegistry(const ZelNodeRegistry &) = delete;
	ZelNodeRegistry &operator=(const ZelNodeRegistry &) = delete;

	// Finds the composition's zelTopLevelCompositionIdentifier through the dlopen handle;
	// throws std::runtime_error when it is missing.
	void updateCompositionSymbols(void *handle);
	// For tools and tests that have no loaded composition; the text is not copied.
	void setTopLevelCompositionIdentifier(const char *identifier);

	// The composition's zelTopLevelCompositionIdentifier; the empty text before it is known.
	const char *getTopLevelCompositionIdentifier() const;
	std::string defaultToTopLevelCompositionIdentifier(std::string_view compositionIdentifier) const;
	// Cuts at the last "__"; without one, the whole text and the empty text.
	static void splitCompositionIdentifier(std::string_view compositionIdentifier, std::string &parentIdentifier,
		std::string &nodeIdentifier);
	static std::string joinCompositionIdentifier(std::string_view parentIdentifier, std::string_view nodeIdentifier);

	// Metadata.
	void addNodeMetadata(std::string_view compositionIdentifier, std::string_view nodeIdentifier,
		ZelCompositionCreateContextForNode createContextForNode, ZelCompositionSetPortValue setPortValue,
		ZelCompositionGetPortValue getPortValue, ZelCompositionFireTriggerPortEvent fireTriggerPortEvent,
		ZelCompositionReleasePortData releasePortData);
	void addPortMetadata(std::string_view compositionIdentifier, std::string_view portIdentifier,
		std::string_view portName, uint64_t typeIndex, std::string_view initialValue);
	std::string getNodeIdentifierForIndex(std::string_view compositionIdentifier, uint64_t nodeIndex) const;
	uint64_t getNodeIndexForIdentifier(std::string_view compositionIdentifier, std::string_view nodeIdentifier) const;
	// Valid until the composition's metadata next changes; null after a message.
	const NodeMetadata *getNodeMetadataForPort(std::string_view compositionIdentifier,
		std::string_view portIdentifier) const;
	std::string getCompositionIdentifierForHash(uint64_t compositionHash) const;

	// Node contexts.
	void addNodeContext(std::string_view compositionIdentifier, uint64_t nodeIndex, NodeContext *nodeContext);
	void removeNodeContext(std::string_view compositionIdentifier, uint64_t nodeIndex);
	void relocateNodeContext(std::string_view compositionIdentifier, uint64_t nodeIndex);
	NodeContext *carryOverNodeContext(std::string_view compositionIdentifier, uint64_t nodeIndex);
	NodeContext *getNodeContext(std::string_view compositionIdentifier, uint64_t nodeIndex) const;
	// The hot path: no text is hashed or compared. The identifier is only for the message.
	NodeContext *getNodeContext(uint64_t compositionHash, uint64_t nodeIndex,
		std::string_view compositionIdentifierForMessage) const;
	NodeContext *getCompositionContext(std::string_view compositionIdentifier) const;

	// What the registry caches about one port, so that a lookup needs no walk of the metadata.
	struct CachedPort
	{
		void *data = nullptr;
		ZelDispatchSemaphore nodeSemaphore = nullptr;
		uint64_t nodeIndex = 0;
		uint64_t typeIndex = 0;
	};

	// One port identifier's entry: the port of the running composition, and during a live
	// update the one set aside from the old composition until the new one takes it back. Both
	// can be present at once (a new node that reuses the identifier of a replaced one); an
	// entry that holds neither is erased.
	struct PortCacheEntry
	{
		std::optional<CachedPort> live;
		std::optional<CachedPort> carriedOver;
	};

	// Port caches.
	void *getDataForPort(std::string_view compositionIdentifier, std::string_view portIdentifier) const;
	ZelDispatchSemaphore getNodeSemaphoreForPort(std::string_view compositionIdentifier,
		std::string_view portIdentifier) const;
	uint64_t getNodeIndexForPort(std::string_view compositionIdentifier, std::string_view portIdentifier) const;
	uint64_t getTypeIndexForPort(std::string_view compositionIdentifier, std::string_view portIdentifier) const;
	void addPortIdentifier(std::string_view compositionIdentifier, std::string_view portIdentifier, void *data,
		ZelDispatchSemaphore nodeSemaphore, uint64_t nodeIndex, uint64_t typeIndex);
	void removePortIdentifier(std::string_view compositionIdentifier, std::string_view portIdentifier);
	void relocatePortIdentifier(std::string_view compositionIdentifier, std::string_view portIdentifier);
	void removeCarriedOverPortIdentifier(std::string_view compositionIdentifier, std::string_view portIdentifier);
	void carryOverPortIdentifier(std::string_view compositionIdentifier, std::string_view portIdentifier,
		uint64_t nodeIndex, uint64_t typeIndex);
	void carryOverPortIdentifiersForNode(std::string_view compositionIdentifier, uint64_t nodeIndex,
		const std::vector<std::string> &portIdentifiers, const std::vector<uint64_t> &typeIndices);
	void carryOverPortData(std::string_view compositionIdentifier, std::string_view oldPortIdentifier,
		std::string_view newPortIdentifier, PortContext *newPortContext);

	// Context set-up and tear-down walks, on the thread that runs set-up and clean-up.
	void initContextForTopLevelComposition(ZelCompositionState *compositionState, bool hasInstanceData,
		unsigned long publishedOutputPortCount);
	void initContextsForCompositionContents(ZelCompositionState *compositionState);
	void finiContextForTopLevelComposition(ZelCompositionState *compositionState);
	void finiContextsForCompositionContents(ZelCompositionState *compositionState);

	// Port values through the composition's functions. Texts are the caller's (free()), null
	// when the port has no data or no metadata.
	void setPortValue(ZelCompositionState *compositionState, const char *portIdentifier, const char *valueAsString);
	char *getPortValue(ZelCompositionState *compositionState, const char *portIdentifier, bool isInterprocess);
	char *getPortSummary(ZelCompositionState *compositionState, const char *portIdentifier);
	void fireTriggerPortEvent(ZelCompositionState *compositionState, const char *portIdentifier);

	// Writes the tables to standard output.
	void print() const;

	// Two-level tables: composition identifier, then port (or node) identifier. Transparent, so
	// a lookup by string_view builds no string.
	template <typename T>
	using IdentifierTable = std::map<std::string, std::map<std::string, T, std::less<>>, std::less<>>;

	template <typename T>
	static bool findCachedInfoForPort(const IdentifierTable<T> &cache, std::string_view compositionIdentifier,
		std::string_view portIdentifier, T &found)
	{
		auto composition = cache.find(compositionIdentifier);
		if (composition == cache.end())
			return false;
		auto port = composition->second.find(portIdentifier);
		if (port == composition->second.end())
			return false;
		found = port->second;
		return true;
	}

	// Read-only views of the tables, for diagnostics and tests.
	const std::map<std::string, std::vector<NodeMetadata>, std::less<>> &getNodeMetadatas() const { return nodeMetadatas; }
	const std::map<uint64_t, std::map<uint64_t, NodeContext *>> &getNodeContexts() const { return nodeContextForIndex; }
	const IdentifierTable<NodeContext *> &getCarriedOverNodeContexts() const
	{
		return carriedOverNodeContextForIdentifier;
	}
	const IdentifierTable<PortCacheEntry> &getPortCaches() const { return portCaches; }
	const std::map<uint64_t, std::string> &getCompositionIdentifierForHashTable() const
	{
		return compositionIdentifierForHash;
	}

private:
	// The running composition's entry for the port; null when it has none.
	const CachedPort *findLivePort(std::string_view compositionIdentifier, std::string_view portIdentifier) const;

	std::map<std::string, std::vector<NodeMetadata>, std::less<>> nodeMetadatas;
	std::map<uint64_t, std::map<uint64_t, NodeContext *>> nodeContextForIndex;
	std::map<uint64_t, std::string> compositionIdentifierForHash;
	IdentifierTable<NodeContext *> carriedOverNodeContextForIdentifier;
	IdentifierTable<PortCacheEntry> portCaches;
	ZelCompositionDiff *compositionDiff = nullptr;
	const char *topLevelCompositionIdentifier = nullptr;
};
