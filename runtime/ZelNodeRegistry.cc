// runtime/ZelNodeRegistry.cc
#include "runtime/ZelNodeRegistry.h"

#include "runtime/ZelCompositionSymbols.h"

#include "platform/ZelLog.h"
#include "platform/ZelRuntimeUtilities.h"
#include "runtime/ZelCompositionDiff.h"

#include <json-c/json.h>

#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace {

// The hash function takes a NUL-terminated text, and a view may point into the middle of a longer
// one, so the view is copied into a string first.
uint64_t hashOf(std::string_view text)
{
	return ZelRuntimeUtilities::hash(std::string(text).c_str());
}

// Messages need NUL-terminated texts.
std::string text(std::string_view view)
{
	return std::string(view);
}

// Files `value` under both identifiers, creating the composition's inner table on first use and
// overwriting a value already there. The look-ups run on the views themselves, so strings are
// built only when a key has to be inserted.
template <typename T>
void setCached(ZelNodeRegistry::IdentifierTable<T> &cache, std::string_view compositionIdentifier,
	std::string_view portIdentifier, T value)
{
	auto composition = cache.find(compositionIdentifier);
	if (composition == cache.end())
		composition = cache.emplace(std::string(compositionIdentifier), typename ZelNodeRegistry::IdentifierTable<T>::mapped_type()).first;
	auto port = composition->second.find(portIdentifier);
	if (port == composition->second.end())
		composition->second.emplace(std::string(portIdentifier), value);
	else
		port->second = value;
}

// Erases one entry, and the composition's inner table when that leaves it empty.
template <typename T>
bool eraseCached(ZelNodeRegistry::IdentifierTable<T> &cache, std::string_view compositionIdentifier,
	std::string_view portIdentifier)
{
	auto composition = cache.find(compositionIdentifier);
	if (composition == cache.end())
		return false;
	auto port = composition->second.find(portIdentifier);
	if (port == composition->second.end())
		return false;
	composition->second.erase(port);
	if (composition->second.empty())
		cache.erase(composition);
	return true;
}

// Used while the new composition is set up. These three classifications and the two of
// keepsOldContext don't overlap, so a node starts on one path only; a node on the other path can
// still end up here when its old context can't be found.
bool createsNewContext(int classification)
{
	return classification == ZelCompositionDiff::startingOrStopping || classification == ZelCompositionDiff::added
		|| classification == ZelCompositionDiff::replaced;
}

// Used while the new composition is set up, for a node whose context is expected among those set
// aside by the tear-down before it.
bool keepsOldContext(int classification)
{
	return classification == ZelCompositionDiff::unchanged || classification == ZelCompositionDiff::removed;
}

// Used while the old composition is torn down: the node's context is freed rather than set aside.
// A replaced node is in this group and in createsNewContext too, because its context is freed and
// made anew, and only the storage of single ports may pass from the old one to the new one.
bool goesAway(int classification)
{
	return classification == ZelCompositionDiff::startingOrStopping || classification == ZelCompositionDiff::removed
		|| classification == ZelCompositionDiff::replaced;
}

// Holds the diff's element for one node and gives its reference back.
struct ReplaceObject
{
	// Filled in by the diff's findNode through its address; stays null when the diff has no
	// element to give.
	json_object *object = nullptr;
	ReplaceObject() = default;
	// Not copyable, since two holders of one element would give the same reference back twice.
	ReplaceObject(const ReplaceObject &) = delete;
	ReplaceObject &operator=(const ReplaceObject &) = delete;
	// json_object_put accepts null, so a node without an element needs no check here.
	~ReplaceObject() { json_object_put(object); }
};

}

// The diff is only borrowed: it isn't freed here, and the set-up and tear-down walks use it
// without a null check, so it has to be there and outlive them.
ZelNodeRegistry::ZelNodeRegistry(ZelCompositionDiff *compositionDiff) : compositionDiff(compositionDiff)
{
}

// A clean stop frees every context through the tear-down walk. Whatever is still filed here
// (a run ended without clean-up, or carried-over entries no composition claimed) is freed with
// the registry that owns it; the values inside are not released, since the composition that
// knows their types may be gone.
ZelNodeRegistry::~ZelNodeRegistry()
{
	// Storage that the contexts below free themselves. A carried-over port entry may point to the
	// same storage, and without this set it would be freed twice. Data marked as retained is left
	// out, because its context no longer frees it.
	std::set<void *> ownedStorage;
	std::vector<NodeContext *> contexts;
	for (const auto &[compositionHash, byIndex] : nodeContextForIndex)
		for (const auto &[nodeIndex, nodeContext] : byIndex)
			contexts.push_back(nodeContext);
	for (const auto &[compositionIdentifier, byIdentifier] : carriedOverNodeContextForIdentifier)
		for (const auto &[nodeIdentifier, nodeContext] : byIdentifier)
			contexts.push_back(nodeContext);
	for (NodeContext *nodeContext : contexts)
		for (size_t j = 0; nodeContext && j < nodeContext->portContextCount; ++j)
			if (nodeContext->portContexts[j] && !nodeContext->portContexts[j]->dataRetained)
				ownedStorage.insert(nodeContext->portContexts[j]->data);
	// Storage set aside from a replaced node belongs to no context any more.
	std::set<void *> orphanedStorage;
	// Only carried-over entries are looked at, because a live entry's storage belongs to a
	// context. Collecting into a set means storage named by two entries is freed once.
	for (const auto &[compositionIdentifier, ports] : portCaches)
		for (const auto &[portIdentifier, entry] : ports)
			if (entry.carriedOver && entry.carriedOver->data && !ownedStorage.count(entry.carriedOver->data))
				orphanedStorage.insert(entry.carriedOver->data);
	// The set was worked out in full before anything is freed, since building it reads the
	// contexts and their port contexts.
	for (void *data : orphanedStorage)
		free(data);
	// Going through a set frees a context once even if it is filed in more than one place.
	for (NodeContext *nodeContext : std::set<NodeContext *>(contexts.begin(), contexts.end()))
		zelFreeNodeContext(nodeContext);
}

// Identifiers ----------------------------------------------------------------------------

void ZelNodeRegistry::updateCompositionSymbols(void *handle)
{
	// The symbol is the address of a variable, so it is dereferenced once to get the text it
	// points to. The identifier is a required symbol, so a missing one throws before the
	// dereference. The text stays in the composition's memory: call again whenever other
	// composition code is loaded, or the pointer refers to the code that went away.
	topLevelCompositionIdentifier = *static_cast<const char **>(zel::resolveCompositionSymbol(handle, "zelTopLevelCompositionIdentifier"));
}

// Keeps the pointer and not a copy, so the text must stay valid for as long as the registry may
// read it.
void ZelNodeRegistry::setTopLevelCompositionIdentifier(const char *identifier)
{
	topLevelCompositionIdentifier = identifier;
}

// Gives an empty text instead of null before any composition is known, so callers can use the
// result as a string directly.
const char *ZelNodeRegistry::getTopLevelCompositionIdentifier() const
{
	return topLevelCompositionIdentifier ? topLevelCompositionIdentifier : "";
}

// An empty identifier stands for the top-level composition. The result is a copy, so it outlives
// the view passed in.
std::string ZelNodeRegistry::defaultToTopLevelCompositionIdentifier(std::string_view compositionIdentifier) const
{
	if (!compositionIdentifier.empty())
		return std::string(compositionIdentifier);
	return topLevelCompositionIdentifier ? topLevelCompositionIdentifier : "";
}

// Cuts at the last "__", so only the innermost node is split off: "Top__Sub__Blur" gives the
// parent "Top__Sub" and the node "Blur". A text without a separator, such as "Top", becomes the
// parent with an empty node identifier, which getNodeIndexForIdentifier turns into
// topLevelCompositionIndex.
void ZelNodeRegistry::splitCompositionIdentifier(std::string_view compositionIdentifier, std::string &parentIdentifier,
	std::string &nodeIdentifier)
{
	size_t separator = compositionIdentifier.rfind("__");
	if (separator == std::string_view::npos) {
		parentIdentifier = std::string(compositionIdentifier);
		nodeIdentifier.clear();
		return;
	}
	parentIdentifier = std::string(compositionIdentifier.substr(0, separator));
	nodeIdentifier = std::string(compositionIdentifier.substr(separator + 2));
}

// The inverse of splitCompositionIdentifier: "Top" and "Sub" give "Top__Sub", the key under which
// the contents of subcomposition Sub are registered. A node identifier with "__" of its own would
// not split back into the same two parts.
std::string ZelNodeRegistry::joinCompositionIdentifier(std::string_view parentIdentifier, std::string_view nodeIdentifier)
{
	std::string joined(parentIdentifier);
	joined += "__";
	joined += nodeIdentifier;
	return joined;
}

// Metadata -------------------------------------------------------------------------------

void ZelNodeRegistry::addNodeMetadata(std::string_view compositionIdentifier, std::string_view nodeIdentifier,
	ZelCompositionCreateContextForNode createContextForNode, ZelCompositionSetPortValue setPortValue,
	ZelCompositionGetPortValue getPortValue, ZelCompositionFireTriggerPortEvent fireTriggerPortEvent,
	ZelCompositionReleasePortData releasePortData)
{
	// Appends the node to its composition's list, and its place there is its node index: the third
	// node added is index 2. The set-up walk passes that index to the composition's callbacks, so
	// nodes must be added in the order the composition numbers them. A repeated identifier isn't
	// rejected; look-ups by identifier then find the first.
	auto list = nodeMetadatas.find(compositionIdentifier);
	if (list == nodeMetadatas.end())
		list = nodeMetadatas.emplace(std::string(compositionIdentifier), std::vector<NodeMetadata>()).first;
	NodeMetadata metadata;
	metadata.identifier = std::string(nodeIdentifier);
	metadata.compositionCreateContextForNode = createContextForNode;
	metadata.compositionSetPortValue = setPortValue;
	metadata.compositionGetPortValue = getPortValue;
	metadata.compositionFireTriggerPortEvent = fireTriggerPortEvent;
	metadata.compositionReleasePortData = releasePortData;
	list->second.push_back(std::move(metadata));
}

void ZelNodeRegistry::addPortMetadata(std::string_view compositionIdentifier, std::string_view portIdentifier,
	std::string_view portName, uint64_t typeIndex, std::string_view initialValue)
{
	// The port goes to the node added last in this composition, so a node's ports have to be added
	// before the next node is. Their order matters too: the walks pair port j with the node
	// context's port context j.
	auto list = nodeMetadatas.find(compositionIdentifier);
	if (list == nodeMetadatas.end() || list->second.empty()) {
		// The composition adds a port only after its node; a port without one has no home.
		ZEL_LOG("Couldn't find node metadata for port %s:%s", text(compositionIdentifier).c_str(),
			text(portIdentifier).c_str());
		return;
	}
	PortMetadata port;
	port.identifier = std::string(portIdentifier);
	port.name = std::string(portName);
	port.typeIndex = typeIndex;
	port.initialValue = std::string(initialValue);
	list->second.back().ports.push_back(std::move(port));
}

// The empty identifier has two meanings: without a message, the composition's own context; with
// one, an unknown composition or an index past the end of its list. The top-level index is tested
// first because it is no place in the list.
std::string ZelNodeRegistry::getNodeIdentifierForIndex(std::string_view compositionIdentifier, uint64_t nodeIndex) const
{
	if (nodeIndex == topLevelCompositionIndex)
		return "";
	auto list = nodeMetadatas.find(compositionIdentifier);
	if (list != nodeMetadatas.end() && nodeIndex < list->second.size())
		return list->second[nodeIndex].identifier;
	ZEL_LOG("Couldn't find identifier for node %s:%lu", text(compositionIdentifier).c_str(),
		static_cast<unsigned long>(nodeIndex));
	return "";
}

// Searches the composition's nodes one by one, so the cost grows with their number. A miss is
// logged and gives invalidCompositionIndex, which callers must tell apart from a real index.
uint64_t ZelNodeRegistry::getNodeIndexForIdentifier(std::string_view compositionIdentifier,
	std::string_view nodeIdentifier) const
{
	if (nodeIdentifier.empty())
		return topLevelCompositionIndex;
	auto list = nodeMetadatas.find(compositionIdentifier);
	if (list != nodeMetadatas.end())
		for (size_t i = 0; i < list->second.size(); ++i)
			if (list->second[i].identifier == nodeIdentifier)
				return i;
	ZEL_LOG("Couldn't find index for node %s:%s", text(compositionIdentifier).c_str(), text(nodeIdentifier).c_str());
	return invalidCompositionIndex;
}

// The node is whatever stands before the last "__" of the port identifier: "Blur__radius" belongs
// to node "Blur". An identifier without a separator matches no node and is logged. The pointer
// leads into the metadata list, so it holds only until another node is added to that composition
// or the tear-down clears the metadata.
const ZelNodeRegistry::NodeMetadata *ZelNodeRegistry::getNodeMetadataForPort(std::string_view compositionIdentifier,
	std::string_view portIdentifier) const
{
	size_t separator = portIdentifier.rfind("__");
	if (separator != std::string_view::npos) {
		std::string_view nodeIdentifier = portIdentifier.substr(0, separator);
		auto list = nodeMetadatas.find(compositionIdentifier);
		if (list != nodeMetadatas.end())
			for (const NodeMetadata &node : list->second)
				if (node.identifier == nodeIdentifier)
					return &node;
	}
	ZEL_LOG("Couldn't find node metadata for port %s:%s", text(compositionIdentifier).c_str(),
		text(portIdentifier).c_str());
	return nullptr;
}

std::string ZelNodeRegistry::getCompositionIdentifierForHash(uint64_t compositionHash) const
{
	auto found = compositionIdentifierForHash.find(compositionHash);
	if (found == compositionIdentifierForHash.end()) {
		ZEL_LOG("Couldn't find composition identifier for hash %lu", static_cast<unsigned long>(compositionHash));
		return "";
	}
	return found->second;
}

// Node contexts --------------------------------------------------------------------------

void ZelNodeRegistry::addNodeContext(std::string_view compositionIdentifier, uint64_t nodeIndex, NodeContext *nodeContext)
{
	// Contexts are filed by the hash of the composition identifier, so code that has only the hash
	// can find them without the text.
	uint64_t compositionHash = hashOf(compositionIdentifier);
	auto &contexts = nodeContextForIndex[compositionHash];
	auto existing = contexts.find(nodeIndex);
	if (existing != contexts.end()) {
		ZEL_LOG("Context overwritten for node %s:%s", text(compositionIdentifier).c_str(),
			getNodeIdentifierForIndex(compositionIdentifier, nodeIndex).c_str());
		existing->second = nodeContext;
	} else
		contexts.emplace(nodeIndex, nodeContext);
	// A hash can't be turned back into its text, so the text is kept beside it for
	// getCompositionIdentifierForHash and print.
	compositionIdentifierForHash[compositionHash] = std::string(compositionIdentifier);
}

// Takes the context out of the table without freeing it. A caller that wants to free it must fetch
// the pointer first, as the tear-down does: getNodeContext, then this, then zelFreeNodeContext.
void ZelNodeRegistry::removeNodeContext(std::string_view compositionIdentifier, uint64_t nodeIndex)
{
	uint64_t compositionHash = hashOf(compositionIdentifier);
	std::string nodeIdentifier = getNodeIdentifierForIndex(compositionIdentifier, nodeIndex);
	auto contexts = nodeContextForIndex.find(compositionHash);
	// The erase in the condition is the removal itself; it counts 0 when the index was not filed,
	// which leads to the same message as an unknown composition.
	if (contexts == nodeContextForIndex.end() || !contexts->second.erase(nodeIndex)) {
		ZEL_LOG("Couldn't find context for node %s:%s", text(compositionIdentifier).c_str(), nodeIdentifier.c_str());
		return;
	}
	if (contexts->second.empty())
		nodeContextForIndex.erase(contexts);
	// If the node is itself a subcomposition, its own identifier goes from the hash table as well:
	// removing "Sub" from "Top" erases the entry for "Top__Sub". For an ordinary node there is
	// nothing to erase.
	compositionIdentifierForHash.erase(hashOf(joinCompositionIdentifier(compositionIdentifier, nodeIdentifier)));
}

// Sets a context aside for the next composition, filed by node identifier instead of index,
// because the same node may have another index there. The identifier comes from the old
// composition's metadata, so call it before that is cleared. carryOverNodeContext is the other
// half.
void ZelNodeRegistry::relocateNodeContext(std::string_view compositionIdentifier, uint64_t nodeIndex)
{
	uint64_t compositionHash = hashOf(compositionIdentifier);
	std::string nodeIdentifier = getNodeIdentifierForIndex(compositionIdentifier, nodeIndex);
	auto contexts = nodeContextForIndex.find(compositionHash);
	if (contexts == nodeContextForIndex.end() || !contexts->second.count(nodeIndex)) {
		ZEL_LOG("Couldn't find context for node %s:%s", text(compositionIdentifier).c_str(), nodeIdentifier.c_str());
		return;
	}
	auto existing = contexts->second.find(nodeIndex);
	// Copied to the carried-over table before the erase below makes the iterator invalid. The
	// composition's own context is filed under an empty node identifier.
	setCached(carriedOverNodeContextForIdentifier, compositionIdentifier, nodeIdentifier, existing->second);
	contexts->second.erase(existing);
	if (contexts->second.empty())
		nodeContextForIndex.erase(contexts);
}

// Takes back a context set aside by relocateNodeContext and files it under the index the node has
// now. With "Blur" at index 3 in the old composition and 1 in the new one, the call comes with 1,
// finds the context by the name "Blur" and files it at 1. The new metadata must therefore be
// registered already. Null when nothing was set aside, which the callers answer by creating a
// context.
NodeContext *ZelNodeRegistry::carryOverNodeContext(std::string_view compositionIdentifier, uint64_t nodeIndex)
{
	std::string nodeIdentifier = getNodeIdentifierForIndex(compositionIdentifier, nodeIndex);
	NodeContext *nodeContext = nullptr;
	// The table has the same two-level shape as the port tables, so the port look-up serves here
	// with the node identifier in the port's place.
	if (!findCachedInfoForPort(carriedOverNodeContextForIdentifier, compositionIdentifier, nodeIdentifier,
			nodeContext)) {
		ZEL_LOG("Couldn't find context for node %s:%s", text(compositionIdentifier).c_str(), nodeIdentifier.c_str());
		return nullptr;
	}
	eraseCached(carriedOverNodeContextForIdentifier, compositionIdentifier, nodeIdentifier);
	addNodeContext(compositionIdentifier, nodeIndex, nodeContext);
	return nodeContext;
}

NodeContext *ZelNodeRegistry::getNodeContext(std::string_view compositionIdentifier, uint64_t nodeIndex) const
{
	return getNodeContext(hashOf(compositionIdentifier), nodeIndex, compositionIdentifier);
}

// The look-up uses the hash alone; the identifier serves only the message for a miss, so a caller
// that has both avoids hashing the text again.
NodeContext *ZelNodeRegistry::getNodeContext(uint64_t compositionHash, uint64_t nodeIndex,
	std::string_view compositionIdentifierForMessage) const
{
	auto contexts = nodeContextForIndex.find(compositionHash);
	if (contexts != nodeContextForIndex.end()) {
		auto found = contexts->second.find(nodeIndex);
		if (found != contexts->second.end())
			return found->second;
	}
	ZEL_LOG("Couldn't find context for node %s:%s", text(compositionIdentifierForMessage).c_str(),
		getNodeIdentifierForIndex(compositionIdentifierForMessage, nodeIndex).c_str());
	return nullptr;
}

// A composition's own context is filed under its parent, as the context of the node it is there:
// "Top__Sub" is looked up in "Top" at the index of "Sub". The top-level composition has no parent,
// so "Top" is looked up in itself at topLevelCompositionIndex.
NodeContext *ZelNodeRegistry::getCompositionContext(std::string_view compositionIdentifier) const
{
	std::string parentIdentifier;
	std::string nodeIdentifier;
	splitCompositionIdentifier(compositionIdentifier, parentIdentifier, nodeIdentifier);
	uint64_t nodeIndex = getNodeIndexForIdentifier(parentIdentifier, nodeIdentifier);
	return getNodeContext(parentIdentifier, nodeIndex);
}

// Port caches ----------------------------------------------------------------------------

namespace {

using CachedPort = ZelNodeRegistry::CachedPort;
using PortCacheEntry = ZelNodeRegistry::PortCacheEntry;
using PortCaches = ZelNodeRegistry::IdentifierTable<PortCacheEntry>;
using PortSlot = std::optional<CachedPort> PortCacheEntry::*;

// `slot` selects the live or the carried-over half of an entry, so one look-up serves both. The
// result points into the table and is valid only until that slot is emptied or its entry erased;
// null when the entry is missing or the slot is empty.
const CachedPort *findPort(const PortCaches &caches, std::string_view compositionIdentifier,
	std::string_view portIdentifier, PortSlot slot)
{
	auto composition = caches.find(compositionIdentifier);
	if (composition == caches.end())
		return nullptr;
	auto entry = composition->second.find(portIdentifier);
	if (entry == composition->second.end() || !(entry->second.*slot))
		return nullptr;
	return &*(entry->second.*slot);
}

// Writes one slot and leaves the other as it was, so a port of the new composition and an old one
// with the same identifier can be held side by side while data passes between them.
void storePort(PortCaches &caches, std::string_view compositionIdentifier, std::string_view portIdentifier,
	PortSlot slot, const CachedPort &port)
{
	auto composition = caches.find(compositionIdentifier);
	if (composition == caches.end())
		composition = caches.emplace(std::string(compositionIdentifier), PortCaches::mapped_type()).first;
	auto entry = composition->second.find(portIdentifier);
	if (entry == composition->second.end())
		entry = composition->second.emplace(std::string(portIdentifier), PortCacheEntry()).first;
	entry->second.*slot = port;
}

// Empties one slot; the entry goes when it holds nothing more, the composition's table when
// it has no entry left. False when the slot was empty.
bool erasePort(PortCaches &caches, std::string_view compositionIdentifier, std::string_view portIdentifier,
	PortSlot slot)
{
	auto composition = caches.find(compositionIdentifier);
	if (composition == caches.end())
		return false;
	auto entry = composition->second.find(portIdentifier);
	if (entry == composition->second.end() || !(entry->second.*slot))
		return false;
	(entry->second.*slot).reset();
	// The other slot may still be in use: once a replaced port has given up its old data, the
	// carried-over half goes while the live half stays.
	if (!entry->second.live && !entry->second.carriedOver)
		composition->second.erase(entry);
	if (composition->second.empty())
		caches.erase(composition);
	return true;
}

// A port the running composition has not filed misses each of the things cached about it.
void logMissingPort(std::string_view compositionIdentifier, std::string_view portIdentifier)
{
	std::string composition = text(compositionIdentifier);
	std::string port = text(portIdentifier);
	ZEL_LOG("Couldn't find data for port %s:%s", composition.c_str(), port.c_str());
	ZEL_LOG("Couldn't find node semaphore for port %s:%s", composition.c_str(), port.c_str());
	ZEL_LOG("Couldn't find node index for port %s:%s", composition.c_str(), port.c_str());
	ZEL_LOG("Couldn't find type index for port %s:%s", composition.c_str(), port.c_str());
}

}

// Ports set aside from the old composition are not seen here; until they are carried over, the
// getters below treat them as missing.
const ZelNodeRegistry::CachedPort *ZelNodeRegistry::findLivePort(std::string_view compositionIdentifier,
	std::string_view portIdentifier) const
{
	return findPort(portCaches, compositionIdentifier, portIdentifier, &PortCacheEntry::live);
}

// Null without a message is possible too: a port whose node context has no port context for it is
// filed with null data.
void *ZelNodeRegistry::getDataForPort(std::string_view compositionIdentifier, std::string_view portIdentifier) const
{
	if (const CachedPort *port = findLivePort(compositionIdentifier, portIdentifier))
		return port->data;
	ZEL_LOG("Couldn't find data for port %s:%s", text(compositionIdentifier).c_str(), text(portIdentifier).c_str());
	return nullptr;
}

ZelDispatchSemaphore ZelNodeRegistry::getNodeSemaphoreForPort(std::string_view compositionIdentifier,
	std::string_view portIdentifier) const
{
	if (const CachedPort *port = findLivePort(compositionIdentifier, portIdentifier))
		return port->nodeSemaphore;
	ZEL_LOG("Couldn't find node semaphore for port %s:%s", text(compositionIdentifier).c_str(),
		text(portIdentifier).c_str());
	return nullptr;
}

// A miss gives 0, which is also the index of the first node, so the return value alone doesn't
// tell the two apart; only the message does.
uint64_t ZelNodeRegistry::getNodeIndexForPort(std::string_view compositionIdentifier, std::string_view portIdentifier) const
{
	if (const CachedPort *port = findLivePort(compositionIdentifier, portIdentifier))
		return port->nodeIndex;
	ZEL_LOG("Couldn't find node index for port %s:%s", text(compositionIdentifier).c_str(), text(portIdentifier).c_str());
	return 0;
}

uint64_t ZelNodeRegistry::getTypeIndexForPort(std::string_view compositionIdentifier, std::string_view portIdentifier) const
{
	if (const CachedPort *port = findLivePort(compositionIdentifier, portIdentifier))
		return port->typeIndex;
	ZEL_LOG("Couldn't find type index for port %s:%s", text(compositionIdentifier).c_str(), text(portIdentifier).c_str());
	return 0;
}

// Files a port of the running composition as live. An entry already live is logged and replaced as
// a whole, while a carried-over one under the same identifier is kept. The storage behind `data`
// isn't taken over: the port's context owns it.
void ZelNodeRegistry::addPortIdentifier(std::string_view compositionIdentifier, std::string_view portIdentifier,
	void *data, ZelDispatchSemaphore nodeSemaphore, uint64_t nodeIndex, uint64_t typeIndex)
{
	if (findLivePort(compositionIdentifier, portIdentifier))
		ZEL_LOG("Cache overwritten for port %s:%s", text(compositionIdentifier).c_str(), text(portIdentifier).c_str());
	storePort(portCaches, compositionIdentifier, portIdentifier, &PortCacheEntry::live,
		{data, nodeSemaphore, nodeIndex, typeIndex});
}

void ZelNodeRegistry::removePortIdentifier(std::string_view compositionIdentifier, std::string_view portIdentifier)
{
	if (!erasePort(portCaches, compositionIdentifier, portIdentifier, &PortCacheEntry::live))
		logMissingPort(compositionIdentifier, portIdentifier);
}

// Moves a port's entry from live to carried-over, for the next composition to claim. The node
// index and type index go along but belong to the old composition; carryOverPortIdentifier
// replaces them.
void ZelNodeRegistry::relocatePortIdentifier(std::string_view compositionIdentifier, std::string_view portIdentifier)
{
	const CachedPort *port = findLivePort(compositionIdentifier, portIdentifier);
	if (!port) {
		// Once for the look-up that would have copied the entry, once for its removal.
		logMissingPort(compositionIdentifier, portIdentifier);
		logMissingPort(compositionIdentifier, portIdentifier);
		return;
	}
	// `port` points into the live slot, so it is copied before that slot is emptied. The entry
	// exists already, which means nothing is inserted here that could disturb the pointer.
	storePort(portCaches, compositionIdentifier, portIdentifier, &PortCacheEntry::carriedOver, *port);
	erasePort(portCaches, compositionIdentifier, portIdentifier, &PortCacheEntry::live);
}

// Drops the entry only. Its storage isn't freed, so by now it should belong to a port context, or
// nothing in the registry leads to it any more.
void ZelNodeRegistry::removeCarriedOverPortIdentifier(std::string_view compositionIdentifier,
	std::string_view portIdentifier)
{
	if (!erasePort(portCaches, compositionIdentifier, portIdentifier, &PortCacheEntry::carriedOver))
		ZEL_LOG("Couldn't find cache for port %s:%s", text(compositionIdentifier).c_str(), text(portIdentifier).c_str());
}

// Makes a port set aside live again. The data and the semaphore are those of the kept node; the
// indices are the new composition's, since nodes and types may be numbered differently there. An
// entry filed with node 3 and type 7 comes back as, say, node 1 and type 5.
void ZelNodeRegistry::carryOverPortIdentifier(std::string_view compositionIdentifier, std::string_view portIdentifier,
	uint64_t nodeIndex, uint64_t typeIndex)
{
	const CachedPort *carried = findPort(portCaches, compositionIdentifier, portIdentifier, &PortCacheEntry::carriedOver);
	if (!carried) {
		ZEL_LOG("Couldn't find cache for port %s:%s", text(compositionIdentifier).c_str(), text(portIdentifier).c_str());
		return;
	}
	// Built as a separate value, so nothing reads the carried-over slot once it is emptied.
	// Filling the live slot first also keeps the entry from being erased and inserted again.
	CachedPort port{carried->data, carried->nodeSemaphore, nodeIndex, typeIndex};
	storePort(portCaches, compositionIdentifier, portIdentifier, &PortCacheEntry::live, port);
	removeCarriedOverPortIdentifier(compositionIdentifier, portIdentifier);
}

// The two lists are paired by position; should one be longer, its surplus is ignored.
void ZelNodeRegistry::carryOverPortIdentifiersForNode(std::string_view compositionIdentifier, uint64_t nodeIndex,
	const std::vector<std::string> &portIdentifiers, const std::vector<uint64_t> &typeIndices)
{
	for (size_t j = 0; j < portIdentifiers.size() && j < typeIndices.size(); ++j)
		carryOverPortIdentifier(compositionIdentifier, portIdentifiers[j], nodeIndex, typeIndices[j]);
}

// Gives a new node's port the storage of the port it replaces, so the value lives on. Both places
// that hold the pointer have to change, the port context and the live entry; with only one
// changed, the other would lead to freed storage. The new port must have been filed with
// addPortIdentifier before.
void ZelNodeRegistry::carryOverPortData(std::string_view compositionIdentifier, std::string_view oldPortIdentifier,
	std::string_view newPortIdentifier, PortContext *newPortContext)
{
	const CachedPort *carried = findPort(portCaches, compositionIdentifier, oldPortIdentifier, &PortCacheEntry::carriedOver);
	if (!carried) {
		ZEL_LOG("Couldn't find data for carried-over port %s:%s", text(compositionIdentifier).c_str(),
			text(newPortIdentifier).c_str());
		return;
	}
	void *data = carried->data;
	// The new port's own storage was never given a value; it would be lost once the
	// carried-over storage takes its place.
	void *newStorage = zelGetPortContextData(newPortContext);
	// Freeing is skipped when the port has the carried-over storage already, since that is about
	// to be used.
	if (newStorage != data)
		free(newStorage);
	zelSetPortContextData(newPortContext, data);
	// findLivePort is const and so returns a const pointer, but the entry is in this object's own
	// table and this method may change it.
	auto *live = const_cast<CachedPort *>(findLivePort(compositionIdentifier, newPortIdentifier));
	if (!live) {
		ZEL_LOG("Couldn't find data for port %s:%s", text(compositionIdentifier).c_str(), text(newPortIdentifier).c_str());
		return;
	}
	live->data = data;
}

// Context set-up and tear-down -----------------------------------------------------------

void ZelNodeRegistry::initContextForTopLevelComposition(ZelCompositionState *compositionState, bool hasInstanceData,
	unsigned long publishedOutputPortCount)
{
	// The composition's own context comes first, then those of its nodes. The new composition's
	// metadata has to be registered by now, because the walk over the nodes reads it.
	std::string_view compositionIdentifier = compositionState->compositionIdentifier;
	NodeContext *compositionContext = nullptr;
	if (!compositionDiff->isCompositionStartingOrStopping())
		compositionContext = carryOverNodeContext(compositionIdentifier, topLevelCompositionIndex);
	// Also when a diff is held but nothing was set aside (a diff handed over before the first
	// start): the composition cannot run without its own context.
	if (!compositionContext)
		addNodeContext(compositionIdentifier, topLevelCompositionIndex,
			zelCreateNodeContext(hasInstanceData, true, publishedOutputPortCount));
	initContextsForCompositionContents(compositionState);
}

// Walks the nodes in index order and gives each its old context or a new one, then does the same
// inside those that are subcompositions. `node` refers into the metadata list, so no node may be
// added to this composition during the walk.
void ZelNodeRegistry::initContextsForCompositionContents(ZelCompositionState *compositionState)
{
	std::string compositionIdentifier = compositionState->compositionIdentifier;
	ZelCompositionDiff *diff = compositionDiff;
	auto list = nodeMetadatas.find(compositionIdentifier);
	for (uint64_t i = 0; list != nodeMetadatas.end() && i < list->second.size(); ++i) {
		const NodeMetadata &node = list->second[i];
		ReplaceObject replaceObject;
		// The holder above is declared inside the loop, so the element is given back at the end of
		// each round, after the ports that consult it are done.
		int classification = diff->findNode(compositionIdentifier, node.identifier, &replaceObject.object);

		bool needsNewContext = createsNewContext(classification);
		if (keepsOldContext(classification)) {
			// The context is filed under the new index first; its ports follow with the node and
			// type indices of the new metadata.
			if (carryOverNodeContext(compositionIdentifier, i)) {
				std::vector<std::string> portIdentifiers;
				std::vector<uint64_t> typeIndices;
				for (const PortMetadata &port : node.ports) {
					portIdentifiers.push_back(port.identifier);
					typeIndices.push_back(port.typeIndex);
				}
				carryOverPortIdentifiersForNode(compositionIdentifier, i, portIdentifiers, typeIndices);
			} else
				// A diff that calls a node unchanged which the old composition lacked: without a
				// context the node could not run, so it starts afresh as if added.
				needsNewContext = true;
		}

		if (needsNewContext) {
			// A node without a context is logged and passed over: its ports aren't filed, but the
			// walk goes on, also into its own contents.
			NodeContext *nodeContext =
				node.compositionCreateContextForNode ? node.compositionCreateContextForNode(i) : nullptr;
			if (!nodeContext) {
				ZEL_LOG("Couldn't create context for node %s:%s", compositionIdentifier.c_str(), node.identifier.c_str());
			} else {
				addNodeContext(compositionIdentifier, i, nodeContext);
				ZelDispatchSemaphore nodeSemaphore = zelGetNodeContextSemaphore(nodeContext);
				std::vector<PortContext *> portContexts;
				// Every port is filed before the loop below sets the first value.
				// carryOverPortData needs the new port's live entry, and compositionSetPortValue
				// gets only a port identifier, so whatever it looks up by identifier has to be
				// there. The node's ports share its one semaphore.
				for (size_t j = 0; j < node.ports.size(); ++j) {
					// More ports in the metadata than in the context leave the surplus ones with
					// null data; they are filed all the same, but the loop below gives them no
					// value.
					PortContext *portContext = j < nodeContext->portContextCount ? nodeContext->portContexts[j] : nullptr;
					portContexts.push_back(portContext);
					void *data = portContext ? zelGetPortContextData(portContext) : nullptr;
					addPortIdentifier(compositionIdentifier, node.ports[j].identifier, data, nodeSemaphore, i,
						node.ports[j].typeIndex);
				}
				for (size_t j = 0; j < node.ports.size(); ++j) {
					const PortMetadata &port = node.ports[j];
					if (!portContexts[j] || !zelGetPortContextData(portContexts[j]))
						continue;
					// Without a "replace" member the element names only the new node; the old
					// one is then taken to have the same identifier.
					std::string oldNodeIdentifier = node.identifier;
					std::string oldPortIdentifier;
					// The call fills in both identifiers when it answers true. The port then takes
					// over the old data; otherwise, also in a replaced node, it starts from its
					// initial value.
					if (classification == ZelCompositionDiff::replaced
						&& ZelCompositionDiff::isPortReplacingAnother(port.name, replaceObject.object, oldNodeIdentifier,
							oldPortIdentifier)) {
						carryOverPortData(compositionIdentifier, oldPortIdentifier, port.identifier, portContexts[j]);
						// The storage belongs to the new port context now, so the entry that led
						// to it while it was set aside has done its work.
						removeCarriedOverPortIdentifier(compositionIdentifier, oldPortIdentifier);
					} else if (node.compositionSetPortValue)
						node.compositionSetPortValue(compositionState, port.identifier.c_str(), port.initialValue.c_str(),
							false, false, false, false, true);
				}
			}
		}

		// Only a node that is a subcomposition has metadata under the joined identifier. Its
		// contents are visited whatever became of the node itself, since the diff classifies each
		// inner node separately: a kept "Sub" may contain an added node.
		std::string subcompositionIdentifier = joinCompositionIdentifier(compositionIdentifier, node.identifier);
		if (nodeMetadatas.count(subcompositionIdentifier)) {
			// A short-lived state that carries the inner identifier along with the same runtime
			// state, freed as soon as the inner walk returns.
			ZelCompositionState *subcompositionState =
				zelCreateCompositionState(compositionState->runtimeState, subcompositionIdentifier.c_str());
			initContextsForCompositionContents(subcompositionState);
			zelFreeCompositionState(subcompositionState);
		}
	}
}

// Called for the old composition while its metadata is still registered. At a start or stop the
// composition's own context is freed; during a change it is set aside, and
// initContextForTopLevelComposition takes it up again.
void ZelNodeRegistry::finiContextForTopLevelComposition(ZelCompositionState *compositionState)
{
	std::string_view compositionIdentifier = compositionState->compositionIdentifier;
	if (compositionDiff->isCompositionStartingOrStopping()) {
		// Fetched before the removal, which forgets the pointer, and freed after it, so the table
		// doesn't lead to a freed context.
		NodeContext *compositionContext = getNodeContext(compositionIdentifier, topLevelCompositionIndex);
		removeNodeContext(compositionIdentifier, topLevelCompositionIndex);
		zelFreeNodeContext(compositionContext);
	} else
		relocateNodeContext(compositionIdentifier, topLevelCompositionIndex);
	finiContextsForCompositionContents(compositionState);
	// Last, because the walk and the relocations translate indices to identifiers with it. Every
	// composition's lists go, so the next one registers its nodes from index 0 again.
	nodeMetadatas.clear();
}

// The counterpart of initContextsForCompositionContents: each node's context is either freed or
// set aside by identifier. The type indices and release functions used here are the old
// composition's, so its code must still be loaded.
void ZelNodeRegistry::finiContextsForCompositionContents(ZelCompositionState *compositionState)
{
	std::string compositionIdentifier = compositionState->compositionIdentifier;
	ZelCompositionDiff *diff = compositionDiff;
	auto list = nodeMetadatas.find(compositionIdentifier);
	for (uint64_t i = 0; list != nodeMetadatas.end() && i < list->second.size(); ++i) {
		const NodeMetadata &node = list->second[i];
		ReplaceObject replaceObject;
		int classification = diff->findNode(compositionIdentifier, node.identifier, &replaceObject.object);

		if (goesAway(classification)) {
			// Null when the node never got a context; its ports then have no data to release, but
			// their entries are still taken out.
			NodeContext *nodeContext = getNodeContext(compositionIdentifier, i);
			for (size_t j = 0; j < node.ports.size(); ++j) {
				const PortMetadata &port = node.ports[j];
				PortContext *portContext =
					nodeContext && j < nodeContext->portContextCount ? nodeContext->portContexts[j] : nullptr;
				void *data = portContext ? zelGetPortContextData(portContext) : nullptr;
				// A port of the new node takes this one's value over, so the value is neither
				// released nor freed with the old context: retaining it makes the context leave
				// the storage alone, and the entry set aside is where carryOverPortData finds it.
				// If nothing claims it, the destructor frees it.
				if (data && classification == ZelCompositionDiff::replaced
					&& ZelCompositionDiff::isPortBeingReplaced(port.name, replaceObject.object)) {
					zelRetainPortContextData(portContext);
					relocatePortIdentifier(compositionIdentifier, port.identifier);
					continue;
				}
				// Releases what the value holds, while its type is still known; the storage itself
				// goes with the context below.
				if (data && node.compositionReleasePortData)
					node.compositionReleasePortData(data, port.typeIndex);
				// The entry goes before the context is freed, since it points to storage the
				// context owns.
				removePortIdentifier(compositionIdentifier, port.identifier);
			}
			removeNodeContext(compositionIdentifier, i);
			zelFreeNodeContext(nodeContext);
		} else {
			// Set aside whole, with no value released: the same context and storage go on in the
			// next composition.
			for (const PortMetadata &port : node.ports)
				relocatePortIdentifier(compositionIdentifier, port.identifier);
			relocateNodeContext(compositionIdentifier, i);
		}

		// Contents are filed under their own composition identifier and not inside the node's
		// context, so they can still be found after that context has been freed or set aside.
		std::string subcompositionIdentifier = joinCompositionIdentifier(compositionIdentifier, node.identifier);
		if (nodeMetadatas.count(subcompositionIdentifier)) {
			ZelCompositionState *subcompositionState =
				zelCreateCompositionState(compositionState->runtimeState, subcompositionIdentifier.c_str());
			finiContextsForCompositionContents(subcompositionState);
			zelFreeCompositionState(subcompositionState);
		}
	}
}

// Port values ----------------------------------------------------------------------------

void ZelNodeRegistry::setPortValue(ZelCompositionState *compositionState, const char *portIdentifier,
	const char *valueAsString)
{
	// The registry doesn't know how to read a value's text; the node's own callback does, found
	// through the port identifier. An unknown port is logged by the look-up, while a node without
	// a callback is passed over silently.
	const NodeMetadata *node = getNodeMetadataForPort(compositionState->compositionIdentifier, portIdentifier);
	if (node && node->compositionSetPortValue)
		node->compositionSetPortValue(compositionState, portIdentifier, valueAsString, true, true, true, true, true);
}

char *ZelNodeRegistry::getPortValue(ZelCompositionState *compositionState, const char *portIdentifier, bool isInterprocess)
{
	const NodeMetadata *node = getNodeMetadataForPort(compositionState->compositionIdentifier, portIdentifier);
	if (!node || !node->compositionGetPortValue)
		return nullptr;
	// The third argument selects the form of the text: 2 for interprocess, 1 for the plain value,
	// and 0 in getPortSummary.
	return node->compositionGetPortValue(compositionState, portIdentifier, isInterprocess ? 2 : 1, true);
}

// Same path as getPortValue, with 0 as the form; also null when the port's node is unknown or has
// no such callback.
char *ZelNodeRegistry::getPortSummary(ZelCompositionState *compositionState, const char *portIdentifier)
{
	const NodeMetadata *node = getNodeMetadataForPort(compositionState->compositionIdentifier, portIdentifier);
	if (!node || !node->compositionGetPortValue)
		return nullptr;
	return node->compositionGetPortValue(compositionState, portIdentifier, 0, true);
}

void ZelNodeRegistry::fireTriggerPortEvent(ZelCompositionState *compositionState, const char *portIdentifier)
{
	const NodeMetadata *node = getNodeMetadataForPort(compositionState->compositionIdentifier, portIdentifier);
	if (node && node->compositionFireTriggerPortEvent)
		node->compositionFireTriggerPortEvent(compositionState, portIdentifier);
}

// Print ----------------------------------------------------------------------------------

void ZelNodeRegistry::print() const
{
	// Writes the four tables to standard output, each under a title with its compositions and
	// their entries. The pointers make it possible to follow one context from the live table to
	// the carried-over one.
	const char *indent = "  ";

	printf("=== node metadatas ===\n\n");
	for (const auto &[compositionIdentifier, nodes] : nodeMetadatas) {
		printf("%s%s\n", indent, compositionIdentifier.c_str());
		for (size_t i = 0; i < nodes.size(); ++i)
			printf("%s%s%lu %s, %lu ports\n", indent, indent, static_cast<unsigned long>(i), nodes[i].identifier.c_str(),
				static_cast<unsigned long>(nodes[i].ports.size()));
	}
	printf("\n");

	printf("=== node contexts ===\n\n");
	for (const auto &[compositionHash, contexts] : nodeContextForIndex) {
		// The table knows only hashes, so the name comes from the hash table; one that isn't there
		// is logged and printed as an empty line.
		std::string compositionIdentifier = getCompositionIdentifierForHash(compositionHash);
		printf("%s%s\n", indent, compositionIdentifier.c_str());
		for (const auto &[nodeIndex, nodeContext] : contexts)
			printf("%s%s%s %p\n", indent, indent, getNodeIdentifierForIndex(compositionIdentifier, nodeIndex).c_str(),
				static_cast<void *>(nodeContext));
	}
	printf("\n");

	printf("=== carried-over node contexts ===\n\n");
	for (const auto &[compositionIdentifier, contexts] : carriedOverNodeContextForIdentifier) {
		printf("%s%s\n", indent, compositionIdentifier.c_str());
		for (const auto &[nodeIdentifier, nodeContext] : contexts)
			printf("%s%s%s %p\n", indent, indent, nodeIdentifier.c_str(), static_cast<void *>(nodeContext));
	}
	printf("\n");

	// Live and carried-over ports share one table, so this runs twice, each time with the slot
	// that belongs to the title.
	auto printPorts = [&](const char *title, PortSlot slot) {
		printf("%s", title);
		for (const auto &[compositionIdentifier, ports] : portCaches) {
			bool anyPrinted = false;
			for (const auto &[portIdentifier, entry] : ports) {
				if (!(entry.*slot))
					continue;
				// The composition's name waits for its first port with a filled slot; a
				// composition with only live ports would otherwise show up as an empty heading
				// among the carried-over ones.
				if (!anyPrinted)
					printf("%s%s\n", indent, compositionIdentifier.c_str());
				anyPrinted = true;
				printf("%s%s%s %p\n", indent, indent, portIdentifier.c_str(), (entry.*slot)->data);
			}
		}
		printf("\n");
	};
	printPorts("=== cached ports ===\n\n", &PortCacheEntry::live);
	printPorts("=== carried-over cached ports ===\n\n", &PortCacheEntry::carriedOver);
	// Standard output is buffered when it goes to a file or pipe; flushing brings the listing out
	// now and not at some later write.
	fflush(stdout);
}
