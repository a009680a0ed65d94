// runner/preview/ZelPreviewControls.cc: controls, value checks, iMouse, the token and compile-log lines.
#include "runner/preview/ZelPreviewControls.h"

#include "base/ZelShadertoyInputs.h"
#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <sys/random.h>

namespace zel::preview {

namespace names = zel::shadertoy::inputs;
namespace {

using JsonPointer = std::unique_ptr<json_object, int (*)(json_object *)>;

// Gives a null pointer both for text that is not JSON and for the valid text "null", since json-c
// represents null that way. A caller that must tell the two apart has to look at the text itself.
JsonPointer parse(const std::string &text)
{
	json_tokener *tokener = json_tokener_new();
	// The length counts the string's closing NUL: a bare number such as 12 has no end of its own,
	// and without the NUL the tokener would report that it wants more input.
	json_object *object = json_tokener_parse_ex(tokener, text.c_str(), int(text.size() + 1));
	// The end position must reach the whole text, so that "1 2" is refused instead of being read
	// as 1.
	bool complete = json_tokener_get_error(tokener) == json_tokener_success
		&& json_tokener_get_parse_end(tokener) >= text.size();
	json_tokener_free(tokener);
	if (!complete) {
		json_object_put(object);
		object = nullptr;
	}
	return JsonPointer(object, json_object_put);
}

bool isNumberType(const std::string &type) { return type == "ZelInteger" || type == "ZelReal"; }
bool isDateType(const std::string &type) { return type == "ZelTime"; }

// The image's size in pixels: the composition cannot make an image of no pixels, nor one
// larger than its surfaces hold.
constexpr int largestSide = 16384;
bool isImageSide(const PublishedPort &input)
{
	return input.type == "ZelInteger" && (input.name == names::width || input.name == names::height);
}

std::optional<double> number(json_object *details, const char *key)
{
	json_object *value = nullptr;
	if (!details || !json_object_object_get_ex(details, key, &value))
		return std::nullopt;
	// Checked first because json_object_get_double would also convert a string such as "5".
	if (!json_object_is_type(value, json_type_int) && !json_object_is_type(value, json_type_double))
		return std::nullopt;
	double result = json_object_get_double(value);
	return std::isfinite(result) ? std::optional(result) : std::nullopt;
}

// The menu's items as details give them, or nothing.
json_object *menuItems(json_object *details)
{
	// The result is borrowed from `details` and lives only as long as it does. An empty array
	// counts as no menu, so the input falls back to the control or check for its type.
	json_object *items = nullptr;
	if (details && json_object_object_get_ex(details, "menuItems", &items) && json_object_is_type(items, json_type_array)
		&& json_object_array_length(items) > 0)
		return items;
	return nullptr;
}

}  // namespace

std::string jsonString(const std::string &text)
{
	JsonPointer string(json_object_new_string_len(text.data(), int(text.size())), json_object_put);
	// The text belongs to the json-c object; it is copied into the returned std::string before
	// `string` releases that object.
	return json_object_to_json_string_ext(string.get(), JSON_C_TO_STRING_PLAIN);
}

bool isProgramInput(const PublishedPort &input)
{
	return input.type == "ZelShader" || (input.type == "ZelText" && input.name == names::shader);
}

std::string describeControls(const std::vector<PublishedPort> &inputs, const std::set<std::string> &drivenByLoop)
{
	JsonPointer controls(json_object_new_array(), json_object_put);
	for (const PublishedPort &input : inputs) {
		if (input.type == "ZelImage" || isProgramInput(input) || drivenByLoop.count(input.name))
			continue;
		JsonPointer details = parse(input.details);
		json_object *detailsObject = details && json_object_is_type(details.get(), json_type_object) ? details.get() : nullptr;
		JsonPointer value = parse(input.value.value_or("null"));
		// json-c reads NaN and Infinity, which a browser's JSON parser refuses: they are no
		// value at all to the page.
		if (value && json_object_is_type(value.get(), json_type_double) && !std::isfinite(json_object_get_double(value.get())))
			value.reset();

		// A plain pointer, because the array takes it over at the end of this pass of the loop.
		json_object *control = json_object_new_object();
		json_object_object_add(control, "name", json_object_new_string(input.name.c_str()));
		json_object_object_add(control, "type", json_object_new_string(input.type.c_str()));
		// Adding to an object hands over one reference, and `value` still releases its own, so a
		// second one is taken here. The menu's items need the same below.
		json_object_object_add(control, "value", value ? json_object_get(value.get()) : nullptr);
		const char *kind = "text";
		// A menu goes before the type: an integer with items is shown as a menu, not a slider.
		if (json_object *items = menuItems(detailsObject)) {
			kind = "menu";
			json_object_object_add(control, "items", json_object_get(items));
		} else if (input.type == "ZelBoolean") {
			kind = "checkbox";
		} else if (isDateType(input.type)) {
			// A date-time picker; null (the composition's NaN) means "not given".
			kind = "datetime";
		} else if (isNumberType(input.type)) {
			kind = "slider";
			bool integer = input.type == "ZelInteger";
			double current = value && (json_object_is_type(value.get(), json_type_int) || json_object_is_type(value.get(), json_type_double))
				? json_object_get_double(value.get()) : 0;
			if (!std::isfinite(current))
				current = 0;
			// Without suggested bounds, a real at 5 gets 0 to 10 with step 0.01, a real at -3 gets
			// -6 to 1, and an image width of 640 gets 1 to 1280. A suggested bound is used as it
			// is, even when the current value lies outside it.
			double low = number(detailsObject, "suggestedMin").value_or(isImageSide(input) ? 1.0 : std::min(0.0, current * 2));
			double high = number(detailsObject, "suggestedMax").value_or(std::max(integer ? 100.0 : 1.0, current * 2));
			// One suggested bound can cross the other's default: an integer at 10 with only a
			// suggestedMin of 200 has a default high of 100, and becomes 100 to 200.
			if (high < low)
				std::swap(low, high);
			double step = number(detailsObject, "suggestedStep").value_or(integer ? 1.0 : (high - low) / 1000);
			// Reached when a real's bounds are equal, which makes the derived step 0, or when the
			// suggested step is zero or negative.
			if (!(step > 0))
				step = integer ? 1.0 : 0.001;
			json_object_object_add(control, "min", json_object_new_double(low));
			json_object_object_add(control, "max", json_object_new_double(high));
			json_object_object_add(control, "step", json_object_new_double(step));
			json_object_object_add(control, "integer", json_object_new_boolean(integer));
		}
		json_object_object_add(control, "control", json_object_new_string(kind));
		json_object_array_add(controls.get(), control);
	}
	return json_object_to_json_string_ext(controls.get(), JSON_C_TO_STRING_PLAIN);
}

std::optional<std::string> checkControlValue(const PublishedPort &input, const std::string &json)
{
	if (input.type == "ZelImage" || isProgramInput(input))
		return "The input " + input.name + " is not set from the page";
	JsonPointer value = parse(json);
	// A null pointer is an error unless the text is exactly "null"; the checks below then decide
	// whether this input takes null.
	if (!value && json != "null")
		return "The value for " + input.name + " is not JSON: " + json.substr(0, 80);
	json_type type = value ? json_object_get_type(value.get()) : json_type_null;
	JsonPointer details = parse(input.details);
	// A menu decides alone: the type and range checks below are not reached for an input that has
	// one.
	if (json_object *items = menuItems(details && json_object_is_type(details.get(), json_type_object) ? details.get() : nullptr)) {
		for (size_t i = 0; i < json_object_array_length(items); ++i) {
			json_object *item = json_object_array_get_idx(items, i), *itemValue = nullptr;
			// json_object_equal also compares types, so 1.0 does not match an item whose value is
			// 1.
			if (json_object_object_get_ex(item, "value", &itemValue) && json_object_equal(itemValue, value.get()))
				return std::nullopt;
		}
		return input.name + " must be one of its menu's values, not " + json.substr(0, 80);
	}
	if (input.type == "ZelBoolean")
		return type == json_type_boolean ? std::nullopt : std::optional<std::string>(input.name + " must be true or false");
	if (isNumberType(input.type)) {
		if (type != json_type_int && type != json_type_double)
			return input.name + " must be a number";
		double number = json_object_get_double(value.get());
		if (!std::isfinite(number))
			return input.name + " must be a finite number";
		// The JSON type decides, so 5.0 is refused although it is whole. Beyond 2^53 a double no
		// longer holds every integer exactly.
		if (input.type == "ZelInteger" && (type != json_type_int || std::fabs(number) > 9007199254740992.0))
			return input.name + " must be a whole number";
		if (isImageSide(input) && (number < 1 || number > largestSide))
			return input.name + " must be between 1 and " + std::to_string(largestSide) + " pixels";
		return std::nullopt;
	}
	if (isDateType(input.type)) {
		if (type == json_type_null)
			return std::nullopt;
		if ((type != json_type_int && type != json_type_double) || !std::isfinite(json_object_get_double(value.get())))
			return input.name + " must be a date-time (seconds since 2001-01-01 UTC) or null";
		return std::nullopt;
	}
	// Types not named in this function accept whatever parses as JSON.
	if (input.type == "ZelText" && type != json_type_string)
		return input.name + " must be a text";
	return std::nullopt;
}

// Expects text that checkControlValue has accepted. Apart from a date-time's null it goes on
// unchanged, so a text keeps its JSON quotes.
std::string valueToSet(const PublishedPort &input, const std::string &json)
{
	// JSON has no NaN; the page sends null for a date-time that is not given.
	if (isDateType(input.type) && json == "null")
		return "NaN";
	return json;
}

void MouseState::apply(const MouseEvent &event)
{
	// Only the change from up to down is a press; further events with the button held leave the
	// click position alone, so it stays fixed through a drag.
	if (event.down && !down) {
		clickX = event.x;
		clickY = event.y;
		pressFrame = true;
		everPressed = true;
	}
	// Moves with the button up are not followed, as on the site.
	if (event.down || down) {
		// The release event passes this test too, through the old `down`, so its position is the
		// one that stays.
		x = event.x;
		y = event.y;
	}
	// Set last, because both tests above compare the event with the state before it.
	down = event.down;
}

std::array<double, 4> MouseState::takeFrameValues()
{
	if (!everPressed)
		return {0, 0, 0, 0};
	// A press at (100, 50) gives 100, 50, 100, 50 for its frame, then 100, 50, 100, -50 while held
	// still, and 100, 50, -100, -50 once released. If the release comes before the frame is taken,
	// z is already negative but w is still positive, so a quick click is not lost.
	std::array<double, 4> values = {x, y, down ? clickX : -std::fabs(clickX), pressFrame ? clickY : -std::fabs(clickY)};
	// Taking the values uses up the press, so call this once per rendered frame; a second call
	// would already show w negative.
	pressFrame = false;
	return values;
}

std::string makeToken()
{
	unsigned char bytes[32];
	size_t got = 0;
	while (got < sizeof bytes) {
		// getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop
		// goes on from what it has.
		ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			throw std::runtime_error("The kernel gave no random bytes for the access token");
		got += size_t(n);
	}
	std::string token;
	char hex[3];
	for (unsigned char byte : bytes) {
		std::snprintf(hex, sizeof hex, "%02x", byte);
		token += hex;
	}
	return token;
}

bool tokenMatches(const std::string &expected, const std::string &given)
{
	// An empty expected token matches nothing, not even an empty given one.
	if (expected.empty() || given.size() != expected.size())
		return false;
	unsigned char difference = 0;
	// Differences are gathered over the full length with no early exit; leaving at the first
	// mismatch would make the time depend on its position.
	for (size_t i = 0; i < expected.size(); ++i)
		difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
	return difference == 0;
}

std::vector<CompileError> parseCompileErrors(const std::string &message)
{
	std::vector<CompileError> errors;
	// Each "Line N: text" (N of one to nine digits), wherever it is on its line, to the line's
	// end. Scanned by hand: a message holds whatever the program named, at any length.
	for (size_t at = message.find("Line "); at != std::string::npos; at = message.find("Line ", at)) {
		size_t digits = at + 5;
		size_t after = digits;
		// Reads up to ten digits so that a number that is too long can be told from one of nine;
		// nine digits always fit the int that std::stoi returns below.
		while (after < message.size() && after - digits <= 9 && message[after] >= '0' && message[after] <= '9')
			++after;
		if (after == digits || after - digits > 9 || message.compare(after, 2, ": ") != 0) {
			// Steps past this "Line " so that the next search does not find it again.
			++at;
			continue;
		}
		size_t text = after + 2;
		size_t end = std::min(message.find('\n', text), message.size());
		// The pass, when its name and ": " are all that come before on the line.
		size_t lineStart = message.rfind('\n', at);
		lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
		std::string pass;
		for (const PassName &name : passNames)
			if (message.compare(lineStart, at - lineStart, std::string(name.name) + ": ") == 0)
				pass = name.name;
		errors.push_back({std::stoi(message.substr(digits, after - digits)), message.substr(text, end - text), pass});
		// Goes on from the line's end, so a second "Line N: " on the same line stays part of this
		// error's text.
		at = end;
	}
	if (errors.empty() && message.find_first_not_of(" \t\r\n") != std::string::npos)
		errors.push_back({0, message, ""});
	return errors;
}

}  // namespace zel::preview
