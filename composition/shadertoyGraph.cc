// composition/shadertoyGraph.cc: what is shadertoy's own: its type indices, its published
// inputs (everything the site feeds a program, with their defaults), the program node that
// reads them all and draws the published output image, and how the node class is called on
// its ports. The frame (triggers, published-input and published-output nodes), the
// registration, the event code and the entry points are composition/common's.
#include "composition/shadertoy.h"

#include "base/ZelShadertoyInputs.h"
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
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

const bool zelCompositionDraws = true;

const char *const shadertoy__moduleDetails =
	"{\"title\":\"Shadertoy\",\"description\":\"Renders a fragment program written for the Shadertoy site, with "
	"everything the site feeds it published as inputs.\",\"dependencies\":[\"ZelBoolean\",\"ZelImage\","
	"\"ZelImageAlpha\",\"ZelImageColorDepth\",\"ZelImageFilter\",\"ZelImageWrapMode\",\"ZelInteger\",\"ZelReal\","
	"\"ZelText\",\"ZelTime\",\"zel.event.spinOffEvent2\",\"zel.image.make.shadertoy.program\"],\"node\":{}}";

using namespace zel::composition;
namespace inputs = zel::shadertoy::inputs;

namespace {

// Type indices of the port data.
enum TypeIndex : unsigned long {
	// The order matters: it is the order of made.types in describe() and of the types table in
	// shadertoyPorts.cc, which typeFunctions() indexes by position. A new type goes in at the same
	// place in all three, or values would be set and released by another type's functions.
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
	// Comes to 10, one past the ten data types, so typeFunctions() has no entry for it and returns
	// null.
	typeEventOnly,
};

// The type index of a published input's type, as base/ZelShadertoyInputs.h names it.
TypeIndex typeNamed(std::string_view name)
{
	static const std::pair<std::string_view, TypeIndex> named[] = {{"ZelImage", typeImage}, {"ZelInteger", typeInteger},
		{"ZelReal", typeReal}, {"ZelText", typeText}, {"ZelImageColorDepth", typeImageColorDepth},
		{"ZelBoolean", typeBoolean}, {"ZelTime", typeTime}, {"ZelImageFilter", typeImageFilter},
		{"ZelImageWrapMode", typeImageWrapMode}, {"ZelImageAlpha", typeImageAlpha}};
	for (auto [typeName, index] : named)
		if (typeName == name)
			return index;
	// Reached while describe() builds the graph, so an input whose type is missing from the table
	// stops the composition's description from being made at all instead of giving a port the
	// wrong type.
	throw std::logic_error("base/ZelShadertoyInputs.h names the type " + std::string(name) + ", which the composition lacks");
}

const char *const programNode = "ImageWithShadertoyProgram";

// The default program as JSON text.
std::string defaultProgramJson()
{
	json_object *text = json_object_new_string(shadertoy::defaultProgram);
	// Initial values are JSON, so the program needs its quote marks and escapes: a line break
	// becomes a backslash and an n. The text returned here belongs to the json object, so it is
	// copied into a std::string before json_object_put frees it.
	std::string made = json_object_to_json_string_ext(text, JSON_C_TO_STRING_PLAIN);
	json_object_put(text);
	return made;
}

// The program node's input port of that name (a published input's name).
unsigned long programPort(std::string_view name)
{
	// describe() gives the program node one port for each entry of inputs::all under the entry's
	// own name, which is why a published name can be looked up here unchanged.
	return portIndex(programNode, std::string(name));
}

// The program node's ports the event reads, looked up by name once rather than on every
// event (a hundred names among a hundred).
struct ProgramPorts
{
	struct Channel
	{
		// Port indices, not values: executeProgram() passes them to portValue() to reach the data
		// of the current event.
		unsigned long image, filter, wrap, vFlip;
	};
	struct Binding
	{
		// Unlike Channel, this starts with a text port that says what the channel reads;
		// executeProgram() turns that text into a source value.
		unsigned long source, filter, wrap, vFlip;
	};
	Channel channels[4];
	unsigned long shader, common, pressedKeys, outputImage, sound, soundBlock, soundRate;
	unsigned long channelTimes[4];
	unsigned long buffers[zel_image_make_shadertoy_program_bufferCount];
	Binding bindings[zel_image_make_shadertoy_program_maxPassCount][4];
	// Pictures for the buffer passes only. Those of the Image pass are in channels above, so this
	// table has fewer rows than bindings may have.
	unsigned long pictures[zel_image_make_shadertoy_program_bufferCount][4];
	unsigned long cubeA, cubeSize;
	Binding cubeABindings[4];
	unsigned long cubeAPictures[4];
	unsigned long width, height, time, timeDelta, frame, frameRate, mouseX, mouseY, mouseClickX, mouseClickY, date,
		colorDepth, alpha;
	unsigned long tileX, tileY, tileWidth, tileHeight, stepBuffers;

	// Resolves every port by name. The work depends only on the graph's description, so one result
	// serves all events and all instances.
	ProgramPorts()
	{
		for (int i = 0; i < 4; ++i) {
			const inputs::Channel &channel = inputs::imageChannel[i];
			channels[i] = {programPort(channel.picture), programPort(channel.filter), programPort(channel.wrap),
				programPort(channel.vFlip)};
		}
		shader = programPort(inputs::shader);
		common = programPort(inputs::common);
		pressedKeys = programPort(inputs::pressedKeys);
		sound = programPort(inputs::sound);
		soundBlock = programPort(inputs::soundBlock);
		soundRate = programPort(inputs::soundRate);
		for (int i = 0; i < 4; ++i)
			channelTimes[i] = programPort(inputs::channelTime[i]);
		outputImage = programPort("outputImage");
		for (int b = 0; b < zel_image_make_shadertoy_program_bufferCount; ++b)
			buffers[b] = programPort(inputs::bufferPass[b]);
		for (int p = 0; p < zel_image_make_shadertoy_program_maxPassCount; ++p)
			for (int c = 0; c < 4; ++c) {
				// The Image pass samples with the settings named after the channel alone.
				const inputs::Channel &channel = p == zel_image_make_shadertoy_program_imagePass ? inputs::imageChannel[c]
					: inputs::bufferChannel[p][c];
				// For the Image pass, the filter, wrap and vFlip indices found here are the same
				// ports as in channels[c], so one published setting reaches the program node's
				// drawing call by both routes.
				bindings[p][c] = {programPort(channel.source), programPort(channel.filter), programPort(channel.wrap),
					programPort(channel.vFlip)};
				if (p < zel_image_make_shadertoy_program_bufferCount)
					pictures[p][c] = programPort(channel.picture);
			}
		cubeA = programPort(inputs::cubeA);
		cubeSize = programPort(inputs::cubeSize);
		for (int c = 0; c < 4; ++c) {
			const inputs::Channel &channel = inputs::cubeAChannel[c];
			cubeABindings[c] = {programPort(channel.source), programPort(channel.filter), programPort(channel.wrap),
				programPort(channel.vFlip)};
			cubeAPictures[c] = programPort(channel.picture);
		}
		width = programPort(inputs::width);
		height = programPort(inputs::height);
		time = programPort(inputs::time);
		timeDelta = programPort(inputs::timeDelta);
		frame = programPort(inputs::frame);
		frameRate = programPort(inputs::frameRate);
		mouseX = programPort(inputs::mouseX);
		mouseY = programPort(inputs::mouseY);
		mouseClickX = programPort(inputs::mouseClickX);
		mouseClickY = programPort(inputs::mouseClickY);
		date = programPort(inputs::date);
		colorDepth = programPort(inputs::colorDepth);
		alpha = programPort(inputs::alpha);
		tileX = programPort(inputs::tileX);
		tileY = programPort(inputs::tileY);
		tileWidth = programPort(inputs::tileWidth);
		tileHeight = programPort(inputs::tileHeight);
		stepBuffers = programPort(inputs::stepBuffers);
	}
};

const ProgramPorts &programPorts()
{
	// Built on the first call and never changed afterwards. C++ lets only one thread run the
	// initialisation of a local static, so events on several threads can share it.
	static const ProgramPorts ports;
	return ports;
}

// Runs one event of the program node: gathers the inputs, draws a frame or a sound block into the
// output port, reports errors to the runner, then settles the ownership of the instance and the
// image and raises the output's event.
void executeProgram(ZelCompositionState *state, NodeContext *context)
{
	const ProgramPorts &ports = programPorts();
	// These are read straight from the ports and take no retain of their own, so they are used
	// only during this call.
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
	// Reads a program text and notes whether it came with an event. One event among the shader,
	// Cube A, Common, buffer or Sound texts is enough to have compile errors reported below, so a
	// new program text should be read through this and before that check.
	auto textInput = [&](unsigned long port) {
		programEvent = programEvent || portEvent(context, port);
		return portValue<ZelText>(context, port);
	};
	auto readBinding = [&](const ProgramPorts::Binding &from, zel_image_make_shadertoy_program_Binding &binding) {
		binding.source = zel_image_make_shadertoy_program__sourceFromText(portValue<ZelText>(context, from.source));
		binding.filter = portValue<ZelImageFilter>(context, from.filter);
		binding.wrap = portValue<ZelImageWrapMode>(context, from.wrap);
		binding.vFlip = portValue<ZelBoolean>(context, from.vFlip);
	};
	passes.cubeA = textInput(ports.cubeA);
	passes.cubeSize = portValue<ZelInteger>(context, ports.cubeSize);
	for (int c = 0; c < 4; ++c) {
		readBinding(ports.cubeABindings[c], passes.cubeABindings[c]);
		passes.cubeAPictures[c] = portValue<ZelImage>(context, ports.cubeAPictures[c]);
	}
	passes.common = textInput(ports.common);
	// Read without textInput because it is not program text: an event on the pressed keys alone
	// must not send the compile errors again.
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
			// passes.pictures has rows for the buffers only; without this test the later passes
			// would index past its end. The Image pass gets its pictures through channels.
			if (p < zel_image_make_shadertoy_program_bufferCount)
				passes.pictures[p][c] = portValue<ZelImage>(context, ports.pictures[p][c]);
		}

	passes.tileX = portValue<ZelInteger>(context, ports.tileX);
	passes.tileY = portValue<ZelInteger>(context, ports.tileY);
	passes.tileWidth = portValue<ZelInteger>(context, ports.tileWidth);
	passes.tileHeight = portValue<ZelInteger>(context, ports.tileHeight);
	passes.stepBuffers = portValue<ZelBoolean>(context, ports.stepBuffers);

	// A reference to the port's own storage, so the drawing calls below replace the port's image
	// in place. The pointer that was there is kept in imageBefore, as it would otherwise be lost
	// before it could be released.
	ZelImage &outputImage = portValue<ZelImage>(context, ports.outputImage);
	ZelImage imageBefore = outputImage;
	// The cell holds the node's instance, and the drawing calls take its address, so they may put
	// another instance there. Code after them has to read *cell again and not rely on
	// instanceBefore.
	void **cell = zelGetNodeContextInstanceData(context);
	void *instanceBefore = *cell;
	ZelReal channelTimes[4];
	for (int i = 0; i < 4; ++i)
		channelTimes[i] = portValue<ZelReal>(context, ports.channelTimes[i]);
	// The state is in this thread's storage from here until the removal after drawing. A return
	// added in between would leave it behind on the thread.
	zelAddCompositionStateToThreadLocalStorage(state);
	// The channel times are not among the drawing call's arguments, so they are handed to the
	// instance first. With an empty cell there is nothing to give them to and the step is skipped.
	if (*cell)
		zel_image_make_shadertoy_program__setChannelTimes(static_cast<zel_image_make_shadertoy_program_Instance *>(*cell),
			channelTimes);
	// A block of the Sound pass is asked for instead of a frame.
	ZelText sound = textInput(ports.sound);
	// Zero is a valid block: 0 draws block 0 and 3 draws block 3, while a negative number such as
	// -1 draws a frame. Both branches write their result to the same output image.
	ZelInteger soundBlock = portValue<ZelInteger>(context, ports.soundBlock);
	if (soundBlock >= 0)
		zel_image_make_shadertoy_program__drawSoundBlock(reinterpret_cast<zel_image_make_shadertoy_program_Instance **>(cell),
			sound, passes.common, soundBlock, portValue<ZelInteger>(context, ports.soundRate),
			portValue<ZelTime>(context, ports.date), &outputImage);
	else {
		zel_image_make_shadertoy_program__nodeInstanceEventWithPasses(reinterpret_cast<zel_image_make_shadertoy_program_Instance **>(cell),
			portValue<ZelText>(context, ports.shader), &passes, portValue<ZelInteger>(context, ports.width),
			portValue<ZelInteger>(context, ports.height), portValue<ZelReal>(context, ports.time),
			portValue<ZelReal>(context, ports.timeDelta), portValue<ZelInteger>(context, ports.frame),
			portValue<ZelReal>(context, ports.frameRate), portValue<ZelReal>(context, ports.mouseX),
			portValue<ZelReal>(context, ports.mouseY), portValue<ZelReal>(context, ports.mouseClickX),
			portValue<ZelReal>(context, ports.mouseClickY), portValue<ZelTime>(context, ports.date),
			portValue<ZelImageColorDepth>(context, ports.colorDepth), portValue<ZelImageAlpha>(context, ports.alpha),
			channels, filters, wraps, vFlips, &outputImage);
	}
	zelRemoveCompositionStateFromThreadLocalStorage();
	// A new program that does not compile is reported to the runner, each issue with its
	// pass and the line in that pass's text.
	if (programEvent)
		if (const char *errors = zel_image_make_shadertoy_program__getAllCompileErrors(
				static_cast<zel_image_make_shadertoy_program_Instance *>(*cell)))
			zelSendError(state, (std::string("The program did not compile:\n") + errors).c_str());
	// Asked on each event, not just those with a new program text, since width and height can
	// change alone. The instance is taken from *cell after drawing, so the message concerns this
	// event.
	if (const char *sizeError = zel_image_make_shadertoy_program__getSizeError(
			static_cast<zel_image_make_shadertoy_program_Instance *>(*cell)))
		zelSendError(state, sizeError);
	// The new instance is retained before the old one is released. If drawing kept the same
	// instance, a count of 1 goes to 2 and back to 1; the other order would reach 0 and free an
	// instance still in use. If it was replaced, the new one gains an owner and the old one loses
	// its own.
	ZelRetain(*cell);
	ZelRelease(instanceBefore);
	// The same order for the image, which may also be the one that was there before.
	ZelRetain(outputImage);
	ZelRelease(imageBefore);
	// Raised even when the program failed to compile, so the event still travels on to the
	// published outputs.
	setPortEvent(context, ports.outputImage, true);
}

void *initProgram(NodeContext *context)
{
	// Starts the instance from the shader port's value, so that port must hold its initial value
	// before this is called.
	return zel_image_make_shadertoy_program__nodeInstanceInit(portValue<ZelText>(context, programPorts().shader));
}

void finiProgram(void **cell)
{
	zel_image_make_shadertoy_program__nodeInstanceFini(reinterpret_cast<zel_image_make_shadertoy_program_Instance **>(cell));
}

// Builds the whole graph as data: the types, the published ports, the program node and the cables
// that join them. One pass over inputs::all produces port, default and cable together, so an input
// added there needs no second list here.
Description describe()
{
	Description made;
	made.types = {&imageType, &integerType, &realType, &textType, &imageColorDepthType, &booleanType, &timeType,
		&imageFilterType, &imageWrapModeType, &imageAlphaType};
	made.eventOnlyType = typeEventOnly;
	made.publishedOutputs = {{"outputImage", typeImage, ""}};
	// The ports and lastInput are filled in below, once the inputs are known.
	Node program{programNode, {}, 0, executeProgram, false, initProgram, finiProgram};
	const std::string programDefault = defaultProgramJson();
	// Each published input is cabled from the published-inputs node to the input of the same
	// name on the program node.
	for (const inputs::Input &input : inputs::all) {
		std::string name(input.name);
		TypeIndex type = typeNamed(input.type);
		// An empty initialValue stands for the default program. An input that should start as
		// empty text must therefore give the JSON form, a pair of quote marks, or it would start
		// with the program's source.
		std::string initialValue = input.initialValue.empty() ? programDefault : std::string(input.initialValue);
		// The published inputs start with the program node's own initial values, which the
		// data-only transmission then hands on unchanged.
		made.publishedInputs.push_back({name, type, initialValue});
		program.ports.push_back({name, type, initialValue});
		// An input named width, for example, runs from the port widthOut of PublishedInputs to the
		// port width of the program node.
		made.cables.push_back({"PublishedInputs", name + "Out", programNode, name});
	}
	// Taken before the output is appended: with n inputs at positions 0 to n-1 this is n, which is
	// also the position outputImage gets on the next line. Ports pushed in another order would
	// break that split.
	program.lastInput = program.ports.size();
	program.ports.push_back({"outputImage", typeImage, ""});
	// The node is moved from here, so nothing may be added to program after this line.
	made.nodes.push_back(std::move(program));
	made.cables.push_back({programNode, "outputImage", "PublishedOutputs", "outputImage"});
	made.chains = {"PublishedInputs", programNode, "PublishedOutputs"};
	return made;
}

}  // namespace

const Description &zel::composition::description()
{
	// Made once and kept for the life of the process, so references to it stay valid. If
	// describe() throws, the static stays unset and the next call tries again.
	static const Description made = describe();
	return made;
}
