// runtime/ZelCompositionDiff.cc
#include "runtime/ZelCompositionDiff.h"

#include "platform/ZelLog.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// The value of a member as text when it is a JSON string; anything else (an array, a number)
// names no node or port.
bool stringMember(json_object *object, const char *name, std::string_view &value)
{
	json_object *member = nullptr;
	if (!object || !json_object_is_type(object, json_type_object) || !json_object_object_get_ex(object, name, &member)
		|| !json_object_is_type(member, json_type_string))
		return false;
	// The view points into the JSON object's own storage, so it is usable only while that object
	// stays referenced. Passing the stored length avoids a second scan for the terminator.
	value = std::string_view(json_object_get_string(member), static_cast<size_t>(json_object_get_string_len(member)));
	return true;
}

// The "ports" entries of a replace object, or null when it has none in array form.
json_object *portsMember(json_object *replaceObject)
{
	json_object *ports = nullptr;
	if (!replaceObject || !json_object_is_type(replaceObject, json_type_object)
		|| !json_object_object_get_ex(replaceObject, "ports", &ports) || !json_object_is_type(ports, json_type_array))
		return nullptr;
	return ports;
}

}

ZelCompositionDiff::~ZelCompositionDiff()
{
	// No lock is taken here, so no other thread may still be asking questions when the object is
	// destroyed. A null `diff` is fine for free.
	free(diff);
}

void ZelCompositionDiff::setDiff(char *newDiff)
{
	std::lock_guard lock(mutex);
	// Handing over the pointer already held must not free it, or `diff` would be left dangling.
	if (newDiff != diff)
		free(diff);
	diff = newDiff;
}

bool ZelCompositionDiff::isCompositionStartingOrStopping()
{
	std::lock_guard lock(mutex);
	return !diff;
}

// The text is parsed afresh on each call, and the lock is held to the end because setDiff could
// otherwise free `diff` while it is being parsed or logged.
int ZelCompositionDiff::findNode(std::string_view compositionIdentifier, std::string_view nodeIdentifier,
	json_object **replaceObject)
{
	std::lock_guard lock(mutex);
	if (!diff)
		return startingOrStopping;

	json_tokener *tokener = json_tokener_new();
	json_object *changes = json_tokener_parse_ex(tokener, diff, static_cast<int>(strlen(diff)));
	// Text that ends too early, such as "[{", leaves the tokener waiting for more input. That is
	// not success either, so it counts as unparsed.
	bool parsed = json_tokener_get_error(tokener) == json_tokener_success;
	json_tokener_free(tokener);
	if (!parsed) {
		json_object_put(changes);
		ZEL_LOG("Couldn't parse the composition diff: %s", diff);
		return unchanged;
	}
	// The text "null" parses successfully to a null pointer, which also fails this type test and
	// ends up here.
	if (!json_object_is_type(changes, json_type_array)) {
		// Parses, but describes no changes we can read: carry everything over, as for a diff
		// that does not parse.
		json_object_put(changes);
		ZEL_LOG("The composition diff is not an array of changes: %s", diff);
		return unchanged;
	}

	// For example, "Root__Sub" and "Node_1" give "Root/Sub/Node_1", the form that the change
	// members are compared with.
	std::string path = convertIdentifierToPath(compositionIdentifier, nodeIdentifier);
	// Gathers the member names that matched across all changes, so the answer below depends on a
	// fixed precedence and not on the order of the array.
	std::set<std::string, std::less<>> names;
	size_t count = json_object_array_length(changes);
	for (size_t i = 0; i < count; ++i) {
		json_object *change = json_object_array_get_idx(changes, i);
		if (!json_object_is_type(change, json_type_object))
			continue;
		json_object_object_foreach(change, name, value)
		{
			// The "ports" member is an array and drops out here. Other string members with a
			// matching value are collected too, but only the four known names affect the result.
			if (!json_object_is_type(value, json_type_string) || path != json_object_get_string(value))
				continue;
			names.insert(name);
			if ((!strcmp(name, "replace") || !strcmp(name, "with")) && replaceObject) {
				// A later match replaces an earlier one; the earlier reference goes with it.
				json_object_put(*replaceObject);
				*replaceObject = json_object_get(change);
			}
		}
	}
	// Releases the whole tree. A change stored in `replaceObject` survives because it holds its
	// own reference.
	json_object_put(changes);

	// "add" wins over "remove", and both win over a replacement. `replaceObject` may therefore be
	// filled in even when the answer is not `replaced`.
	if (names.count("add"))
		return added;
	if (names.count("remove"))
		return removed;
	if (names.count("replace") || names.count("with"))
		return replaced;
	return unchanged;
}

bool ZelCompositionDiff::isNodeBeingRemovedOrReplaced(std::string_view compositionIdentifier,
	std::string_view nodeIdentifier, json_object **replaceObject)
{
	// Without a diff this is true while `replaceObject` stays untouched, so a true result does not
	// promise an object.
	int classification = findNode(compositionIdentifier, nodeIdentifier, replaceObject);
	return classification == startingOrStopping || classification == removed || classification == replaced;
}

bool ZelCompositionDiff::isNodeBeingAddedOrReplaced(std::string_view compositionIdentifier,
	std::string_view nodeIdentifier, json_object **replaceObject)
{
	int classification = findNode(compositionIdentifier, nodeIdentifier, replaceObject);
	return classification == startingOrStopping || classification == added || classification == replaced;
}

bool ZelCompositionDiff::isPortBeingReplaced(std::string_view portName, json_object *replaceObject)
{
	json_object *ports = portsMember(replaceObject);
	if (!ports)
		return false;
	size_t count = json_object_array_length(ports);
	for (size_t i = 0; i < count; ++i) {
		std::string_view mapped;
		if (stringMember(json_object_array_get_idx(ports, i), "map", mapped) && mapped == portName)
			return true;
	}
	return false;
}

bool ZelCompositionDiff::isPortReplacingAnother(std::string_view portName, json_object *replaceObject,
	std::string &oldNodeIdentifier, std::string &oldPortIdentifier)
{
	std::string_view replacedPath;
	// This comes before the port search because the joined identifier below needs the old node.
	// `oldNodeIdentifier` is thus set even when the result is false.
	if (stringMember(replaceObject, "replace", replacedPath)) {
		std::string compositionPart;
		convertPathToIdentifier(replacedPath, compositionPart, oldNodeIdentifier);
	}

	json_object *ports = portsMember(replaceObject);
	if (!ports)
		return false;
	size_t count = json_object_array_length(ports);
	for (size_t i = 0; i < count; ++i) {
		json_object *entry = json_object_array_get_idx(ports, i);
		std::string_view to;
		if (!stringMember(entry, "to", to) || to != portName)
			continue;
		std::string_view mapped;
		stringMember(entry, "map", mapped);
		// With "replace" naming "Root/Sub/Old" and "map" being "out", this yields "Old__out".
		oldPortIdentifier = joinPortIdentifier(oldNodeIdentifier, mapped);
		return true;
	}
	return false;
}

std::string ZelCompositionDiff::joinPortIdentifier(std::string_view nodeIdentifier, std::string_view portName)
{
	std::string portIdentifier(nodeIdentifier);
	portIdentifier += "__";
	portIdentifier += portName;
	return portIdentifier;
}

std::string ZelCompositionDiff::convertIdentifierToPath(std::string_view compositionIdentifier,
	std::string_view nodeIdentifier)
{
	// Each "__" becomes "/", and the search goes on after it: "a___b" gives "a/_b".
	std::string path;
	size_t start = 0;
	for (size_t found = compositionIdentifier.find("__"); found != std::string_view::npos;
		 found = compositionIdentifier.find("__", start)) {
		path.append(compositionIdentifier.substr(start, found - start));
		path += '/';
		start = found + 2;
	}
	// Appends what follows the last "__", or the whole identifier when there was none.
	path.append(compositionIdentifier.substr(start));
	path += '/';
	// The node identifier is appended as it is: a "__" inside it is not converted.
	path += nodeIdentifier;
	return path;
}

void ZelCompositionDiff::convertPathToIdentifier(std::string_view path, std::string &compositionIdentifier,
	std::string &nodeIdentifier)
{
	// Splitting at the last slash turns "Root/Sub/Node" into "Root/Sub" and "Node". The
	// composition part keeps its slashes; they are not turned back into "__".
	size_t slash = path.rfind('/');
	if (slash == std::string_view::npos)
		return;
	compositionIdentifier = std::string(path.substr(0, slash));
	nodeIdentifier = std::string(path.substr(slash + 1));
}
