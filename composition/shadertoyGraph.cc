// composition/shadertoyGraph.cc: what is shadertoy's own: its type indices, its published
// inputs (everything the site feeds a program, with their defaults), the program node that
// reads them all and draws the published output image, and how the node class is called on
// its ports. The frame (triggers, published-input and published-output nodes), the
// registration, the event code and the entry points are composition/common's.
#include "composition/shadertoy.h"

#include "composition/common/ZelComposition.h"
#include "graphics/ZelImage.h"
#include "graphics/ZelImageAlpha.h"
#include "graphics/ZelImageColorDepth.h"
#include "graphics/ZelImageFilter.h"
#include "graphics/ZelImageWrapMode.h"
#include "node/zel.image.make.shadertoy.program.h"
#include "runtime/ZelRuntimeEntryPoints.h"
#include "values/ZelBoolean.h"
#include "values/ZelInteger.h"
#include "values/ZelReal.h"
#include "values/ZelText.h"
#include "values/ZelTime.h"

#include <json-c/json.h>
#include <string>

const bool zelCompositionDraws = true;

const char *const shadertoy__moduleDetails =
	"{\"title\":\"Shadertoy\",\"description\":\"Renders a fragment program written for the Shadertoy site, with "
	"everything the site feeds it published as inputs.\",\"dependencies\":[\"ZelBoolean\",\"ZelImage\","
	"\"ZelImageAlpha\",\"ZelImageColorDepth\",\"ZelImageFilter\",\"ZelImageWrapMode\",\"ZelInteger\",\"ZelReal\","
	"\"ZelText\",\"ZelTime\",\"zel.event.spinOffEvent2\",\"zel.image.make.shadertoy.program\"],\"node\":{}}";

using namespace zel::composition;

namespace {

// Type indices of the port data.
enum TypeIndex : unsigned long {
	typeImage,
	typeInteger,
	typeReal,
	typeText,
	typeImageColorDepth,
	typeBoolean,
	typeTime,
	typeImageFilter,
	typeImageWrapMode,
	typeImageAlpha,
	typeEventOnly,
};

// The published inputs, in port order. Each one is cabled from the published-inputs node to
// the input of the same name on the program node. The initial value is JSON text; null
// stands for the default program.
struct PublishedInput
{
	const char *name;
	TypeIndex type;
	const char *initialValue;
};

// A date-time that is NaN stands for "not given": iDate then counts from the node's start.
// A buffer pass's channel: what it reads, its sampler settings, and the picture a "file" reads
// when it is not the one of the channel's number (the site lets passes read different
// textures through the same number; null: the one of the number).
#define BUFFER_CHANNEL(name) \
	{name, typeText, "\"none\""}, {name "Filter", typeImageFilter, "\"linear\""}, \
		{name "Wrap", typeImageWrapMode, "\"clamp\""}, {name "VFlip", typeBoolean, "true"}, {name "Picture", typeImage, "null"}
const PublishedInput publishedInputs[] = {
	{"width", typeInteger, "640"},
	{"height", typeInteger, "480"},
	{"time", typeReal, "0"},
	{"frame", typeInteger, "0"},
	{"timeDelta", typeReal, "0.016666666666666666"},
	{"frameRate", typeReal, "60"},
	{"mouseX", typeReal, "0"},
	{"mouseY", typeReal, "0"},
	{"mouseClickX", typeReal, "0"},
	{"mouseClickY", typeReal, "0"},
	{"date", typeTime, "NaN"},
	{"colorDepth", typeImageColorDepth, "\"8bpc\""},
	{"alpha", typeImageAlpha, "\"opaque\""},
	{"shader", typeText, nullptr},
	{"channel0", typeImage, "null"},
	{"channel1", typeImage, "null"},
	{"channel2", typeImage, "null"},
	{"channel3", typeImage, "null"},
	{"channel0Filter", typeImageFilter, "\"mipmap\""},
	{"channel1Filter", typeImageFilter, "\"mipmap\""},
	{"channel2Filter", typeImageFilter, "\"mipmap\""},
	{"channel3Filter", typeImageFilter, "\"mipmap\""},
	{"channel0Wrap", typeImageWrapMode, "\"repeat\""},
	{"channel1Wrap", typeImageWrapMode, "\"repeat\""},
	{"channel2Wrap", typeImageWrapMode, "\"repeat\""},
	{"channel3Wrap", typeImageWrapMode, "\"repeat\""},
	{"channel0VFlip", typeBoolean, "true"},
	{"channel1VFlip", typeBoolean, "true"},
	{"channel2VFlip", typeBoolean, "true"},
	{"channel3VFlip", typeBoolean, "true"},
	// The passes: a Common text in front of every program, and Buffer A to D (empty: no
	// such pass).
	{"common", typeText, "\"\""},
	{"bufferA", typeText, "\"\""},
	{"bufferB", typeText, "\"\""},
	{"bufferC", typeText, "\"\""},
	{"bufferD", typeText, "\"\""},
	// What each channel of each pass reads ("none", "file": the composition's channel image
	// of that number, "fileRed": its first channel alone, "bufferA" … "bufferD", "keyboard").
	// The Image pass's channels read the files unless told otherwise and sample them with the
	// settings above; a buffer pass's channel has its own settings, as the site sets a
	// buffer's by default.
	// The key codes held down, for channels that read "keyboard": "65, 87".
	{"pressedKeys", typeText, "\"\""},
	{"imageChannel0", typeText, "\"file\""},
	{"imageChannel1", typeText, "\"file\""},
	{"imageChannel2", typeText, "\"file\""},
	{"imageChannel3", typeText, "\"file\""},
	BUFFER_CHANNEL("bufferAChannel0"),
	BUFFER_CHANNEL("bufferAChannel1"),
	BUFFER_CHANNEL("bufferAChannel2"),
	BUFFER_CHANNEL("bufferAChannel3"),
	BUFFER_CHANNEL("bufferBChannel0"),
	BUFFER_CHANNEL("bufferBChannel1"),
	BUFFER_CHANNEL("bufferBChannel2"),
	BUFFER_CHANNEL("bufferBChannel3"),
	BUFFER_CHANNEL("bufferCChannel0"),
	BUFFER_CHANNEL("bufferCChannel1"),
	BUFFER_CHANNEL("bufferCChannel2"),
	BUFFER_CHANNEL("bufferCChannel3"),
	BUFFER_CHANNEL("bufferDChannel0"),
	BUFFER_CHANNEL("bufferDChannel1"),
	BUFFER_CHANNEL("bufferDChannel2"),
	BUFFER_CHANNEL("bufferDChannel3"),
};
#undef BUFFER_CHANNEL

const char *const programNode = "ImageWithShadertoyProgram";

// The default program as JSON text.
std::string defaultProgramJson()
{
	json_object *text = json_object_new_string(shadertoy::defaultProgram);
	std::string made = json_object_to_json_string_ext(text, JSON_C_TO_STRING_PLAIN);
	json_object_put(text);
	return made;
}

// The program node's input port of that name (a published input's name).
unsigned long programPort(const std::string &name)
{
	return portIndex(programNode, name);
}

// The program node's ports the event reads, looked up by name once rather than on every
// event (a hundred names among a hundred).
struct ProgramPorts
{
	struct Channel
	{
		unsigned long image, filter, wrap, vFlip;
	};
	struct Binding
	{
		unsigned long source, filter, wrap, vFlip;
	};
	Channel channels[4];
	unsigned long shader, common, pressedKeys, outputImage;
	unsigned long buffers[zel_image_make_shadertoy_program_bufferCount];
	Binding bindings[zel_image_make_shadertoy_program_maxPassCount][4];
	unsigned long pictures[zel_image_make_shadertoy_program_bufferCount][4];
	unsigned long width, height, time, timeDelta, frame, frameRate, mouseX, mouseY, mouseClickX, mouseClickY, date,
		colorDepth, alpha;

	ProgramPorts()
	{
		for (int i = 0; i < 4; ++i) {
			std::string channel = "channel" + std::to_string(i);
			channels[i] = {programPort(channel), programPort(channel + "Filter"), programPort(channel + "Wrap"),
				programPort(channel + "VFlip")};
		}
		shader = programPort("shader");
		common = programPort("common");
		pressedKeys = programPort("pressedKeys");
		outputImage = programPort("outputImage");
		const char *const passNames[] = {"bufferA", "bufferB", "bufferC", "bufferD", "image"};
		for (int b = 0; b < zel_image_make_shadertoy_program_bufferCount; ++b)
			buffers[b] = programPort(passNames[b]);
		for (int p = 0; p < zel_image_make_shadertoy_program_maxPassCount; ++p)
			for (int c = 0; c < 4; ++c) {
				std::string name = std::string(passNames[p]) + "Channel" + std::to_string(c);
				// The Image pass samples with the settings named after the channel alone.
				std::string settings = p == zel_image_make_shadertoy_program_imagePass ? "channel" + std::to_string(c) : name;
				bindings[p][c] = {programPort(name), programPort(settings + "Filter"), programPort(settings + "Wrap"),
					programPort(settings + "VFlip")};
				if (p < zel_image_make_shadertoy_program_bufferCount)
					pictures[p][c] = programPort(name + "Picture");
			}
		width = programPort("width");
		height = programPort("height");
		time = programPort("time");
		timeDelta = programPort("timeDelta");
		frame = programPort("frame");
		frameRate = programPort("frameRate");
		mouseX = programPort("mouseX");
		mouseY = programPort("mouseY");
		mouseClickX = programPort("mouseClickX");
		mouseClickY = programPort("mouseClickY");
		date = programPort("date");
		colorDepth = programPort("colorDepth");
		alpha = programPort("alpha");
	}
};

const ProgramPorts &programPorts()
{
	static const ProgramPorts ports;
	return ports;
}

void executeProgram(ZelCompositionState *state, NodeContext *context)
{
	const ProgramPorts &ports = programPorts();
	ZelImage channels[4];
	ZelImageFilter filters[4];
	ZelImageWrapMode wraps[4];
	ZelBoolean vFlips[4];
	for (int i = 0; i < 4; ++i) {
		channels[i] = portValue<ZelImage>(context, ports.channels[i].image);
		filters[i] = portValue<ZelImageFilter>(context, ports.channels[i].filter);
		wraps[i] = portValue<ZelImageWrapMode>(context, ports.channels[i].wrap);
		vFlips[i] = portValue<ZelBoolean>(context, ports.channels[i].vFlip);
	}
	zel_image_make_shadertoy_program_Passes passes;
	// A program text with an event may not compile: then the compiler's words go to the runner.
	bool programEvent = portEvent(context, ports.shader);
	auto textInput = [&](unsigned long port) {
		programEvent = programEvent || portEvent(context, port);
		return portValue<ZelText>(context, port);
	};
	passes.common = textInput(ports.common);
	passes.pressedKeys = portValue<ZelText>(context, ports.pressedKeys);
	for (int b = 0; b < zel_image_make_shadertoy_program_bufferCount; ++b)
		passes.buffers[b] = textInput(ports.buffers[b]);
	for (int p = 0; p < zel_image_make_shadertoy_program_maxPassCount; ++p)
		for (int c = 0; c < 4; ++c) {
			const ProgramPorts::Binding &from = ports.bindings[p][c];
			zel_image_make_shadertoy_program_Binding &binding = passes.bindings[p][c];
			binding.source = zel_image_make_shadertoy_program__sourceFromText(portValue<ZelText>(context, from.source));
			binding.filter = portValue<ZelImageFilter>(context, from.filter);
			binding.wrap = portValue<ZelImageWrapMode>(context, from.wrap);
			binding.vFlip = portValue<ZelBoolean>(context, from.vFlip);
			if (p < zel_image_make_shadertoy_program_bufferCount)
				passes.pictures[p][c] = portValue<ZelImage>(context, ports.pictures[p][c]);
		}

	ZelImage &outputImage = portValue<ZelImage>(context, ports.outputImage);
	ZelImage imageBefore = outputImage;
	void **cell = zelGetNodeContextInstanceData(context);
	void *instanceBefore = *cell;
	zelAddCompositionStateToThreadLocalStorage(state);
	zel_image_make_shadertoy_program__nodeInstanceEventWithPasses(reinterpret_cast<zel_image_make_shadertoy_program_Instance **>(cell),
		portValue<ZelText>(context, ports.shader), &passes, portValue<ZelInteger>(context, ports.width),
		portValue<ZelInteger>(context, ports.height), portValue<ZelReal>(context, ports.time),
		portValue<ZelReal>(context, ports.timeDelta), portValue<ZelInteger>(context, ports.frame),
		portValue<ZelReal>(context, ports.frameRate), portValue<ZelReal>(context, ports.mouseX),
		portValue<ZelReal>(context, ports.mouseY), portValue<ZelReal>(context, ports.mouseClickX),
		portValue<ZelReal>(context, ports.mouseClickY), portValue<ZelTime>(context, ports.date),
		portValue<ZelImageColorDepth>(context, ports.colorDepth), portValue<ZelImageAlpha>(context, ports.alpha),
		channels, filters, wraps, vFlips, &outputImage);
	zelRemoveCompositionStateFromThreadLocalStorage();
	// A new program that does not compile is reported to the runner, each issue with its
	// pass and the line in that pass's text.
	if (programEvent)
		if (const char *errors = zel_image_make_shadertoy_program__getAllCompileErrors(
				static_cast<zel_image_make_shadertoy_program_Instance *>(*cell)))
			zelSendError(state, (std::string("The program did not compile:\n") + errors).c_str());
	if (const char *sizeError = zel_image_make_shadertoy_program__getSizeError(
			static_cast<zel_image_make_shadertoy_program_Instance *>(*cell)))
		zelSendError(state, sizeError);
	ZelRetain(*cell);
	ZelRelease(instanceBefore);
	ZelRetain(outputImage);
	ZelRelease(imageBefore);
	setPortEvent(context, ports.outputImage, true);
}

void *initProgram(NodeContext *context)
{
	return zel_image_make_shadertoy_program__nodeInstanceInit(portValue<ZelText>(context, programPorts().shader));
}

void finiProgram(void **cell)
{
	zel_image_make_shadertoy_program__nodeInstanceFini(reinterpret_cast<zel_image_make_shadertoy_program_Instance **>(cell));
}

Description describe()
{
	Description made;
	made.types = {&imageType, &integerType, &realType, &textType, &imageColorDepthType, &booleanType, &timeType,
		&imageFilterType, &imageWrapModeType, &imageAlphaType};
	made.eventOnlyType = typeEventOnly;
	made.publishedOutputs = {{"outputImage", typeImage, ""}};
	Node program{programNode, {}, 0, executeProgram, false, initProgram, finiProgram};
	const std::string programDefault = defaultProgramJson();
	for (const PublishedInput &input : publishedInputs) {
		std::string initialValue = input.initialValue ? input.initialValue : programDefault;
		// The published inputs start with the program node's own initial values, which the
		// data-only transmission then hands on unchanged.
		made.publishedInputs.push_back({input.name, input.type, initialValue});
		program.ports.push_back({input.name, input.type, initialValue});
		made.cables.push_back({"PublishedInputs", std::string(input.name) + "Out", programNode, input.name});
	}
	program.lastInput = program.ports.size();
	program.ports.push_back({"outputImage", typeImage, ""});
	made.nodes.push_back(std::move(program));
	made.cables.push_back({programNode, "outputImage", "PublishedOutputs", "outputImage"});
	made.chains = {"PublishedInputs", programNode, "PublishedOutputs"};
	return made;
}

}  // namespace

const Description &zel::composition::description()
{
	static const Description made = describe();
	return made;
}
