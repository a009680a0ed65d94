// runner/shadertoy/ZelShadertoyJson.cc
#include "runner/shadertoy/ZelShadertoyJson.h"

#include <json-c/json.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace zel::shadertoy {

namespace {

using Json = std::unique_ptr<json_object, decltype(&json_object_put)>;

json_object *member(json_object *object, const char *name)
{
	json_object *value = nullptr;
	return json_object_is_type(object, json_type_object) && json_object_object_get_ex(object, name, &value) ? value : nullptr;
}

std::string text(json_object *object, const char *name)
{
	json_object *value = member(object, name);
	return json_object_is_type(value, json_type_string) ? json_object_get_string(value) : std::string();
}

// The first of the names that the object has, as text: the export spells some keys two ways.
std::string textOf(json_object *object, const char *name, const char *otherName)
{
	std::string value = text(object, name);
	return value.empty() ? text(object, otherName) : value;
}

// An identifier given as a number or as text, as text.
std::string identifier(json_object *object)
{
	json_object *value = member(object, "id");
	if (json_object_is_type(value, json_type_int))
		return std::to_string(json_object_get_int64(value));
	return json_object_is_type(value, json_type_string) ? json_object_get_string(value) : std::string();
}

// 0 … 3 for a buffer's pass name or output identifier (in both of the site's forms), else -1.
int bufferIndex(const std::string &nameOrIdentifier)
{
	static const char *const names[] = {"Buffer A", "Buffer B", "Buffer C", "Buffer D"};
	static const char *const numbers[] = {"257", "258", "259", "260"};
	static const char *const codes[] = {"4dXGR8", "XsXGR8", "4sXGR8", "XdfGR8"};
	for (int i = 0; i < 4; ++i)
		if (nameOrIdentifier == names[i] || nameOrIdentifier == numbers[i] || nameOrIdentifier == codes[i])
			return i;
	return -1;
}

bool truth(json_object *value, bool otherwise)
{
	if (json_object_is_type(value, json_type_boolean))
		return json_object_get_boolean(value);
	if (json_object_is_type(value, json_type_string))
		return strcmp(json_object_get_string(value), "true") == 0;
	return otherwise;
}

// The program object itself, wherever the export put it.
json_object *programObject(json_object *root)
{
	if (json_object_is_type(root, json_type_array))
		root = json_object_array_length(root) ? json_object_array_get_idx(root, 0) : nullptr;
	if (json_object *inner = member(root, "Shader"))
		root = inner;
	return member(root, "renderpass") ? root : nullptr;
}

}  // namespace

std::optional<Program> parseShadertoyJson(const std::string &json, std::string &error, std::vector<std::string> *leftOut)
{
	json_tokener *tokener = json_tokener_new();
	Json root(json_tokener_parse_ex(tokener, json.c_str(), static_cast<int>(json.size())), json_object_put);
	bool complete = json_tokener_get_error(tokener) == json_tokener_success;
	json_tokener_free(tokener);
	if (!root || !complete || json.size() > static_cast<size_t>(INT32_MAX)) {
		error = "The text is not JSON.";
		return std::nullopt;
	}
	json_object *program = programObject(root.get());
	json_object *passes = member(program, "renderpass");
	if (!json_object_is_type(passes, json_type_array)) {
		error = "The JSON holds no program: it has no \"renderpass\" list.";
		return std::nullopt;
	}

	// Buffers are told apart by name, or by the identifier of what they output.
	Program result;
	bool hasImage = false;
	std::array<json_object *, 4> bufferPasses{};
	json_object *imagePass = nullptr;
	json_object *cubePass = nullptr;
	// What the Cube A pass outputs, as a channel reading it names it; the site's one id too.
	std::string cubeOutput = "4dX3Rr";
	std::string outputToBuffer[4];
	for (size_t i = 0; i < json_object_array_length(passes); ++i) {
		json_object *pass = json_object_array_get_idx(passes, i);
		std::string type = text(pass, "type");
		std::string name = text(pass, "name");
		if (type == "common")
			result.common = text(pass, "code");
		else if (type == "image") {
			if (hasImage) {
				error = "The program has more than one Image pass.";
				return std::nullopt;
			}
			hasImage = true;
			imagePass = pass;
		} else if (type == "buffer") {
			json_object *outputs = member(pass, "outputs");
			std::string output = json_object_is_type(outputs, json_type_array) && json_object_array_length(outputs)
				? identifier(json_object_array_get_idx(outputs, 0))
				: std::string();
			int index = bufferIndex(name);
			if (index < 0)
				index = bufferIndex(output);
			if (index < 0 || bufferPasses[static_cast<size_t>(index)]) {
				error = "The buffer pass \"" + name + "\" is not one of Buffer A to D, or comes twice.";
				return std::nullopt;
			}
			bufferPasses[static_cast<size_t>(index)] = pass;
			outputToBuffer[index] = output;
		} else if (type == "sound") {
			result.sound = text(pass, "code");
			if (!leftOut) {
				error = "The Sound pass is not supported.";
				return std::nullopt;
			}
			// No pass reads the sound: leaving it out changes no pixel.
			leftOut->push_back("the Sound pass is left out: no sound is rendered");
		} else if (type == "cubemap") {
			if (cubePass) {
				error = "The program has more than one Cube A pass.";
				return std::nullopt;
			}
			cubePass = pass;
			json_object *outputs = member(pass, "outputs");
			if (json_object_is_type(outputs, json_type_array) && json_object_array_length(outputs)) {
				std::string output = identifier(json_object_array_get_idx(outputs, 0));
				if (!output.empty())
					cubeOutput = output;
			}
		} else {
			error = "The pass \"" + name + "\" is of a kind (\"" + type + "\") that is not supported.";
			return std::nullopt;
		}
	}
	if (!hasImage) {
		error = "The program has no Image pass.";
		return std::nullopt;
	}

	static const char *const passNames[] = {"Buffer A", "Buffer B", "Buffer C", "Buffer D", "Image", "Cube A"};
	for (size_t p = 0; p < 6; ++p) {
		json_object *pass = p < 4 ? bufferPasses[p] : p == 4 ? imagePass : cubePass;
		if (!pass)
			continue;
		Pass made;
		made.code = text(pass, "code");
		json_object *inputs = member(pass, "inputs");
		size_t count = json_object_is_type(inputs, json_type_array) ? json_object_array_length(inputs) : 0;
		for (size_t i = 0; i < count; ++i) {
			json_object *input = json_object_array_get_idx(inputs, i);
			json_object *channelValue = member(input, "channel");
			int64_t channel = json_object_is_type(channelValue, json_type_int) ? json_object_get_int64(channelValue) : -1;
			if (channel < 0 || channel > 3) {
				error = std::string(passNames[p]) + " has an input on no channel 0 to 3.";
				return std::nullopt;
			}
			std::string kind = textOf(input, "ctype", "type");
			std::string where = std::string(passNames[p]) + " channel " + std::to_string(channel);
			ChannelBinding &binding = made.channels[static_cast<size_t>(channel)];
			// An input with no kind ("ctype": null) reads nothing, as on the site.
			if (kind.empty())
				continue;
			if (kind == "video" || kind == "webcam") {
				// Read from a local file: the video by its media file name, the webcam from one
				// the user names (--webcam).
				binding.source = kind;
				if (kind == "video")
					binding.file = textOf(input, "src", "filepath");
				binding.filter = "linear";
				binding.wrap = "clamp";
			} else if (kind == "texture") {
				// Four of the site's grey textures are uploaded as one channel: (v, 0, 0, 1).
				static const std::string oneChannel[] = {"Xdf3zn", "4sf3Rn", "4dXGzn", "4sf3Rr"};
				bool red = std::find(std::begin(oneChannel), std::end(oneChannel), identifier(input)) != std::end(oneChannel);
				binding.source = red ? "fileRed" : "file";
				binding.file = textOf(input, "src", "filepath");
			} else if (kind == "music" || kind == "musicstream" || kind == "mic") {
				// A texture of the track's spectrum and waveform, sampled as the site samples it
				// whatever the sampler says: linear, clamped, not flipped.
				binding.source = "music";
				binding.audioKind = kind;
				binding.file = kind == "mic" ? std::string() : textOf(input, "src", "filepath");
				binding.filter = "linear";
				binding.wrap = "clamp";
				binding.vFlip = false;
				continue;
			} else if (kind == "keyboard")
				binding.source = "keyboard";
			else if (kind == "cubemap") {
				// Cube A's faces, or a cube-map picture named by its first face's file.
				std::string id = identifier(input);
				if (id == "4dX3Rr" || id == cubeOutput) {
					if (!cubePass) {
						error = where + " reads Cube A, but the program has no Cube A pass.";
						return std::nullopt;
					}
					binding.source = "cubeA";
				} else {
					binding.source = "cubemap";
					binding.file = textOf(input, "src", "filepath");
				}
			} else if (kind == "volume") {
				binding.source = "volume";
				binding.file = textOf(input, "src", "filepath");
			}
			else if (kind == "buffer") {
				std::string id = identifier(input);
				int index = -1;
				for (int b = 0; b < 4 && index < 0; ++b)
					if (!id.empty() && id == outputToBuffer[b])
						index = b;
				if (index < 0)
					index = bufferIndex(id);
				if (index < 0) {
					// The older export names the buffer by its preview picture.
					std::string file = textOf(input, "src", "filepath");
					for (int b = 0; b < 4 && index < 0; ++b)
						if (file.find("buffer0" + std::to_string(b)) != std::string::npos)
							index = b;
				}
				if (index < 0) {
					error = where + " reads a buffer that is none of Buffer A to D.";
					return std::nullopt;
				}
				binding.source = std::string("buffer") + char('A' + index);
			} else {
				error = where + " reads an input of a kind (\"" + kind + "\") that is not supported.";
				return std::nullopt;
			}
			json_object *sampler = member(input, "sampler");
			std::string filter = text(sampler, "filter");
			if (filter == "nearest" || filter == "linear" || filter == "mipmap")
				binding.filter = filter;
			std::string wrap = text(sampler, "wrap");
			if (wrap == "clamp" || wrap == "repeat")
				binding.wrap = wrap;
			binding.vFlip = truth(member(sampler, "vflip"), true);
		}
		if (p < 4)
			result.buffers[p] = made;
		else if (p == 4)
			result.image = made;
		else
			result.cubeA = made;
	}
	return result;
}

}  // namespace zel::shadertoy
