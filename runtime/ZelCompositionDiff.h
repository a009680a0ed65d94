// runtime/ZelCompositionDiff.h: the change description a runner hands over before a live
// update, and the questions asked of it: how a node is affected (classification) and which
// ports of a replaced node hand their data to which ports of the node replacing it.
//
// The diff is a JSON array of change objects with the members "add", "remove", "replace",
// "with" (node paths: the composition identifier with every "__" turned into "/", then "/" and
// the node identifier) and "ports" (an array of {"map": old port name, "to": new port name}).
// Any thread may ask; setDiff may race with the questions.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

struct json_object;

class ZelCompositionDiff
{
public:
	// Answers of findNode.
	enum Classification : int
	{
		startingOrStopping = 0, // no diff is held: the whole composition starts or stops
		unchanged = 1,          // named nowhere, or the diff cannot be used
		added = 2,
		removed = 3,
		replaced = 4, // either side of a replacement
	};

	ZelCompositionDiff() = default;
	~ZelCompositionDiff();
	ZelCompositionDiff(const ZelCompositionDiff &) = delete;
	ZelCompositionDiff &operator=(const ZelCompositionDiff &) = delete;

	// Frees the text held so far and takes over `diff` (malloc'd, or null for none).
	void setDiff(char *diff);
	bool isCompositionStartingOrStopping();

	// `replaceObject`, when not null, must point to null; it is filled in (with one reference
	// the caller releases with json_object_put) when a "replace" or "with" member names the node.
	int findNode(std::string_view compositionIdentifier, std::string_view nodeIdentifier, json_object **replaceObject);
	bool isNodeBeingRemovedOrReplaced(std::string_view compositionIdentifier, std::string_view nodeIdentifier,
		json_object **replaceObject);
	bool isNodeBeingAddedOrReplaced(std::string_view compositionIdentifier, std::string_view nodeIdentifier,
		json_object **replaceObject);

	// Whether some "ports" entry of the element maps the port of the replaced node.
	static bool isPortBeingReplaced(std::string_view portName, json_object *replaceObject);
	// Whether the port of the replacing node takes over a port of the replaced node; if so
	// `oldPortIdentifier` names it. `oldNodeIdentifier` becomes the node named by "replace".
	static bool isPortReplacingAnother(std::string_view portName, json_object *replaceObject,
		std::string &oldNodeIdentifier, std::string &oldPortIdentifier);

	static std::string joinPortIdentifier(std::string_view nodeIdentifier, std::string_view portName);
	static std::string convertIdentifierToPath(std::string_view compositionIdentifier, std::string_view nodeIdentifier);
	// Without a "/" in `path`, both places are left as they were.
	static void convertPathToIdentifier(std::string_view path, std::string &compositionIdentifier,
		std::string &nodeIdentifier);

private:
	std::mutex mutex;
	char *diff = nullptr;
};
