// composition/glimraGraph.cc: what is glimra's own: its type indices, its nodes (two Allow
// Changes and a Make Image with Shadertoy) with their ports and initial values, its cables and
// chains, its published ports, and how each node class is called on its ports. The frame
// (triggers, published-input and published-output nodes), the registration, the event code
// and the entry points are composition/common's.
#include "composition/glimra.h"

#include "composition/common/ZelComposition.h"
#include "composition/common/ZelCompositionNodes.h"
#include "graphics/ZelImage.h"
#include "graphics/ZelImageColorDepth.h"
#include "node/zel.image.make.shadertoy.h"
#include "node/zel.in.published.h"
#include "values/ZelBoolean.h"
#include "values/ZelInteger.h"
#include "values/ZelPoint2d.h"
#include "values/ZelReal.h"
#include "values/ZelText.h"

#include <cstdlib>
#include <cstring>
#include <json-c/json.h>

const bool zelCompositionDraws = true;

// Adjacent literals join into one JSON text. The zel.in and zel.out dependencies spell out the
// published ports as count, names, then types (3, height time width, ZelInteger ZelReal
// ZelInteger), so they change together with the published port arrays below.
const char *const glimra__moduleDetails =
	"{\"title\":\"Glimra\",\"description\":\"This composition does...\",\"dependencies\":[\"ZelImage\",\"ZelInteger\","
	"\"ZelReal\",\"zel.event.allowChanges2.ZelInteger\",\"zel.event.spinOffEvent2\",\"zel.image.make.shadertoy\","
	"\"zel.in.3.height.time.width.ZelInteger.ZelReal.ZelInteger\",\"zel.out.1.outputImage.ZelImage\"],\"node\":{}}";

using namespace zel::composition;

namespace {

// Type indices of the port data.
enum TypeIndex : unsigned long {
	typeImage,
	typeInteger,
	typeReal,
	typeText,
	typeImageColorDepth,
	typePoint2d,
	typeBoolean,
	typeEventOnly,
};

// Port indices of each node class, in the order of its ports (`refresh` first).
struct PublishedInputsPort {
	enum : unsigned long { refresh, height, time, width, heightOut, timeOut, widthOut };
};
struct ShadertoyPort {
	enum : unsigned long {
		refresh,
		fragmentShader,
		globalTime,
		channel0,
		channel1,
		channel2,
		channel3,
		width,
		height,
		colorDepth,
		mousePosition,
		mouseIsPressed,
		shaderImage,
	};
};

void executePublishedInputs(ZelCompositionState *state, NodeContext *context)
{
	using Port = PublishedInputsPort;
	bool heightOutEvent = false, timeOutEvent = false, widthOutEvent = false;
	zelAddCompositionStateToThreadLocalStorage(state);
	zel_in_3_height_time_width_ZelInteger_ZelReal_ZelInteger__nodeEvent(
		portValue<ZelInteger>(context, Port::height), portEvent(context, Port::height),
		portValue<ZelReal>(context, Port::time), portEvent(context, Port::time),
		portValue<ZelInteger>(context, Port::width), portEvent(context, Port::width),
		&portValue<ZelInteger>(context, Port::heightOut), &heightOutEvent,
		&portValue<ZelReal>(context, Port::timeOut), &timeOutEvent,
		&portValue<ZelInteger>(context, Port::widthOut), &widthOutEvent);
	zelRemoveCompositionStateFromThreadLocalStorage();
	setPortEvent(context, Port::heightOut, heightOutEvent);
	setPortEvent(context, Port::timeOut, timeOutEvent);
	setPortEvent(context, Port::widthOut, widthOutEvent);
}

void executeShadertoy(ZelCompositionState *state, NodeContext *context)
{
	using Port = ShadertoyPort;
	ZelImage &shaderImage = portValue<ZelImage>(context, Port::shaderImage);
	ZelImage imageBefore = shaderImage;
	runWithInstance(state, context, [&](void **cell) {
		zel_image_make_shadertoy__nodeInstanceEvent(reinterpret_cast<zel_image_make_shadertoy_Instance **>(cell),
			portValue<ZelText>(context, Port::fragmentShader), portEvent(context, Port::fragmentShader),
			portValue<ZelReal>(context, Port::globalTime),
			portValue<ZelImage>(context, Port::channel0), portValue<ZelImage>(context, Port::channel1),
			portValue<ZelImage>(context, Port::channel2), portValue<ZelImage>(context, Port::channel3),
			portValue<ZelInteger>(context, Port::width), portValue<ZelInteger>(context, Port::height),
			portValue<ZelImageColorDepth>(context, Port::colorDepth),
			portValue<ZelPoint2d>(context, Port::mousePosition), portValue<ZelBoolean>(context, Port::mouseIsPressed),
			portEvent(context, Port::mousePosition), portEvent(context, Port::mouseIsPressed),
			&shaderImage);
	});
	ZelRetain(shaderImage);
	ZelRelease(imageBefore);
	// Events that reach only the mouse ports run the node but do not leave it.
	setPortEvent(context, Port::shaderImage, anyEvent(context, Port::refresh, Port::colorDepth));
}

void *initShadertoy(NodeContext *context)
{
	return zel_image_make_shadertoy__nodeInstanceInit(portValue<ZelText>(context, ShadertoyPort::fragmentShader));
}

void finiShadertoy(void **cell)
{
	zel_image_make_shadertoy__nodeInstanceFini(reinterpret_cast<zel_image_make_shadertoy_Instance **>(cell));
}

// The shader text as a JSON string.
std::string shaderInitialValue()
{
	json_object *text = json_object_new_string(glimra::fragmentShaderSource);
	std::string json = json_object_to_json_string_ext(text, JSON_C_TO_STRING_PLAIN);
	json_object_put(text);
	return json;
}

Description describe()
{
	Description made;
	made.types = {&imageType, &integerType, &realType, &textType, &imageColorDepthType, &point2dType, &booleanType};
	made.eventOnlyType = typeEventOnly;
	// Set from the empty text at set-up: each type's default.
	made.publishedInputs = {{"height", typeInteger, ""}, {"time", typeReal, ""}, {"width", typeInteger, ""}};
	made.publishedOutputs = {{"outputImage", typeImage, ""}};
	made.executePublishedInputs = executePublishedInputs;
	made.nodes = {
		allowChangesIntegerNode("AllowChanges2", typeInteger),
		allowChangesIntegerNode("AllowChanges3", typeInteger),
		{"ImageWithShadertoy",
			{
				{"fragmentShader", typeText, shaderInitialValue()},
				{"GlobalTime", typeReal, ""},
				{"Channel0", typeImage, ""},
				{"Channel1", typeImage, ""},
				{"Channel2", typeImage, ""},
				{"Channel3", typeImage, ""},
				{"width", typeInteger, "640"},
				{"height", typeInteger, "480"},
				{"colorDepth", typeImageColorDepth, "\"8bpc\""},
				{"mousePosition", typePoint2d, "{\"x\":0,\"y\":0}"},
				{"mouseIsPressed", typeBoolean, "false"},
				{"shaderImage", typeImage, ""},
			},
			ShadertoyPort::mouseIsPressed, executeShadertoy, false, initShadertoy, finiShadertoy},
	};
	made.cables = {
		{"PublishedInputs", "heightOut", "AllowChanges3", "value"},
		{"PublishedInputs", "timeOut", "ImageWithShadertoy", "GlobalTime"},
		{"PublishedInputs", "widthOut", "AllowChanges2", "value"},
		{"AllowChanges3", "changedValue", "ImageWithShadertoy", "height"},
		{"AllowChanges2", "changedValue", "ImageWithShadertoy", "width"},
		{"ImageWithShadertoy", "shaderImage", "PublishedOutputs", "outputImage"},
	};
	// Chains 1 and 2 may run side by side.
	made.chains = {"PublishedInputs", "AllowChanges3", "AllowChanges2", "ImageWithShadertoy", "PublishedOutputs"};
	made.maxThreads = 2;
	return made;
}

}  // namespace

const Description &zel::composition::description()
{
	static const Description made = describe();
	return made;
}
