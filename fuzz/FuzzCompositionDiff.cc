// fuzz/FuzzCompositionDiff.cc: the change description a runner hands over before a live
// update, as arbitrary text, and every question asked of it with node and port names also
// taken from the input.
#include "runtime/ZelCompositionDiff.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <json-c/json.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider input(data, size);
	std::string compositionIdentifier = input.ConsumeRandomLengthString(24);
	std::string nodeIdentifier = input.ConsumeRandomLengthString(24);
	std::string portName = input.ConsumeRandomLengthString(24);
	bool setNone = input.ConsumeBool();
	std::string text = input.ConsumeRemainingBytesAsString();

	ZelCompositionDiff diff;
	diff.setDiff(setNone ? nullptr : strdup(text.c_str()));
	(void)diff.isCompositionStartingOrStopping();

	json_object *replaceObject = nullptr;
	(void)diff.findNode(compositionIdentifier, nodeIdentifier, &replaceObject);
	if (replaceObject) {
		(void)ZelCompositionDiff::isPortBeingReplaced(portName, replaceObject);
		std::string oldNode, oldPort;
		(void)ZelCompositionDiff::isPortReplacingAnother(portName, replaceObject, oldNode, oldPort);
		json_object_put(replaceObject);
	}
	replaceObject = nullptr;
	(void)diff.isNodeBeingRemovedOrReplaced(compositionIdentifier, nodeIdentifier, &replaceObject);
	json_object_put(replaceObject);
	replaceObject = nullptr;
	(void)diff.isNodeBeingAddedOrReplaced(compositionIdentifier, nodeIdentifier, &replaceObject);
	json_object_put(replaceObject);
	(void)diff.findNode(compositionIdentifier, nodeIdentifier, nullptr);

	// The port questions on any element of the text, as the runtime asks them of whatever
	// findNode handed out.
	if (json_object *parsed = json_tokener_parse(text.c_str())) {
		std::string oldNode, oldPort;
		(void)ZelCompositionDiff::isPortBeingReplaced(portName, parsed);
		(void)ZelCompositionDiff::isPortReplacingAnother(portName, parsed, oldNode, oldPort);
		if (json_object_is_type(parsed, json_type_array))
			for (size_t i = 0; i < json_object_array_length(parsed); ++i) {
				json_object *element = json_object_array_get_idx(parsed, i);
				(void)ZelCompositionDiff::isPortBeingReplaced(portName, element);
				(void)ZelCompositionDiff::isPortReplacingAnother(portName, element, oldNode, oldPort);
			}
		json_object_put(parsed);
	}

	std::string path = ZelCompositionDiff::convertIdentifierToPath(compositionIdentifier, nodeIdentifier);
	std::string backComposition, backNode;
	ZelCompositionDiff::convertPathToIdentifier(path, backComposition, backNode);
	ZelCompositionDiff::convertPathToIdentifier(text, backComposition, backNode);
	(void)ZelCompositionDiff::joinPortIdentifier(nodeIdentifier, portName);
	return 0;
}
