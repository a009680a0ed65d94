// tests/preview/ZelPreviewControls_test.cc: the preview's controls, value checks, iMouse,
// token and compile-log lines, without a server.
#include "runner/preview/ZelPreviewControls.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <memory>
#include <set>

using zel::PublishedPort;
using namespace zel::preview;

namespace {

// Calls the functions behind the preview page directly, with hand-made ports, JSON texts, mouse
// events and compile logs. A port's name, type, details and value decide its control;
// describeControls returns the controls as JSON text, which parsed and field read back for
// comparison. Checking a value and converting it for the composition are separate calls, tested
// apart. The mouse test is the one that carries state from step to step, so the order of its table
// matters.
const char *menuDetails = R"({"menuItems":[{"value":"opaque","name":"Opaque"},{"value":"keep","name":"Keep Alpha"}]})";

using Json = std::unique_ptr<json_object, int (*)(json_object *)>;

// The result owns the parsed tree and releases it with json_object_put. It is null when the text
// does not parse, which callers have to check before using it.
Json parsed(const std::string &text) { return Json(json_tokener_parse(text.c_str()), json_object_put); }

// Gives the value as JSON text, so strings keep their quotes ("\"slider\"") and a key that is
// absent, "(missing)", can be told from one that holds null. The text json-c returns belongs to
// the object; returning a std::string copies it.
std::string field(json_object *object, const char *key)
{
	json_object *value = nullptr;
	if (!json_object_object_get_ex(object, key, &value))
		return "(missing)";
	return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN);
}

TEST(PreviewControls, EachInputGetsTheControlItsTypeAndDetailsCallFor)
{
	std::vector<PublishedPort> inputs = {
		{"width", "ZelInteger", "{}", "640"},
		{"time", "ZelReal", "{}", "0.0"},
		{"mouseX", "ZelReal", "{}", "0.25"},
		{"gain", "ZelReal", R"({"suggestedMin":-2,"suggestedMax":3,"suggestedStep":0.5})", "1"},
		{"alpha", "ZelImageAlpha", menuDetails, "\"opaque\""},
		{"flip", "ZelBoolean", "{}", "true"},
		{"date", "ZelTime", "{}", "NaN"},
		{"title", "ZelText", "not json at all", "\"hi\""},
		{"shader", "ZelText", "{}", "\"void mainImage...\""},
		{"channel0", "ZelImage", "{}", "null"},
	};
	// Ten inputs give seven controls: time is named in the second argument, and shader and
	// channel0 get none. The title keeps its text field although its details are not JSON.
	Json controls = parsed(describeControls(inputs, {"time"}));
	ASSERT_TRUE(controls && json_object_is_type(controls.get(), json_type_array));
	struct Expected {
		const char *name, *control, *min, *max, *step;
	};
	// In the order of the inputs, since the loop compares by index. Only sliders have a range:
	// gain takes its own from the suggested values, while mouseX, which suggests none, gets 0 to 1
	// in steps of 0.001.
	const Expected expected[] = {
		{"width", "\"slider\"", "1.0", "1280.0", "1.0"},
		{"mouseX", "\"slider\"", "0.0", "1.0", "0.001"},
		{"gain", "\"slider\"", "-2.0", "3.0", "0.5"},
		{"alpha", "\"menu\"", "(missing)", "(missing)", "(missing)"},
		{"flip", "\"checkbox\"", "(missing)", "(missing)", "(missing)"},
		{"date", "\"datetime\"", "(missing)", "(missing)", "(missing)"},
		{"title", "\"text\"", "(missing)", "(missing)", "(missing)"},
	};
	// Has to stop the test on a mismatch, because the loop indexes both lists by the same number.
	ASSERT_EQ(json_object_array_length(controls.get()), std::size(expected));
	for (size_t i = 0; i < std::size(expected); ++i) {
		json_object *control = json_object_array_get_idx(controls.get(), i);
		SCOPED_TRACE(expected[i].name);
		EXPECT_EQ(field(control, "name"), std::string("\"") + expected[i].name + "\"");
		EXPECT_EQ(field(control, "control"), expected[i].control);
		EXPECT_EQ(field(control, "min"), expected[i].min);
		EXPECT_EQ(field(control, "max"), expected[i].max);
		EXPECT_EQ(field(control, "step"), expected[i].step);
	}
	EXPECT_EQ(field(json_object_array_get_idx(controls.get(), 3), "items"),
		R"([{"value":"opaque","name":"Opaque"},{"value":"keep","name":"Keep Alpha"}])");
	EXPECT_EQ(field(json_object_array_get_idx(controls.get(), 4), "value"), "true");
	// A date-time that is not given (NaN, which is no JSON) is null to its picker, not a
	// broken description nor the text "null" in a field.
	EXPECT_EQ(field(json_object_array_get_idx(controls.get(), 5), "value"), "null");
}

TEST(PreviewControls, ValuesAreCheckedAgainstTheInputsTypeAndMenu)
{
	// The ports have to outlive the table below, whose cases hold references to them.
	const PublishedPort integer{"width", "ZelInteger", "{}", {}}, real{"mouseX", "ZelReal", "{}", {}},
		menu{"alpha", "ZelImageAlpha", menuDetails, {}}, boolean{"flip", "ZelBoolean", "{}", {}},
		date{"date", "ZelTime", "{}", {}}, text{"title", "ZelText", "{}", {}}, program{"shader", "ZelText", "{}", {}}, image{"channel0", "ZelImage", "{}", {}};
	struct Case {
		const PublishedPort &input;
		std::string json;
		bool accepted;
	};
	// The width runs from 1 to 16384, so 0 and 16385 are refused. A value must be one whole JSON
	// text, which "12 13" is not, and a menu takes an item's value ("keep"), not its displayed
	// name. The shader is refused a string that the title, of the same type, would accept. A date
	// accepts null but not NaN.
	const Case cases[] = {
		{integer, "12", true}, {integer, "1.5", false}, {integer, "\"12\"", false}, {integer, "1e400", false},
		{integer, "12 13", false}, {integer, "0", false}, {integer, "16384", true}, {integer, "16385", false}, {real, "-0.5", true}, {real, "3", true}, {real, "NaN", false}, {real, "true", false},
		{real, "", false}, {menu, "\"keep\"", true}, {menu, "\"Keep Alpha\"", false}, {menu, "1", false},
		{boolean, "false", true}, {boolean, "0", false}, {date, "8e8", true}, {date, "null", true},
		{date, "\"2026-03-15\"", false}, {date, "NaN", false}, {text, "\"words\"", true}, {text, "5", false},
		{program, "\"void main(){}\"", false}, {image, "null", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.input.name + " = " + c.json);
		std::optional<std::string> problem = checkControlValue(c.input, c.json);
		// No value means the input was accepted; otherwise the text is the reason, which has to
		// name the input.
		EXPECT_EQ(!problem, c.accepted) << problem.value_or("");
		if (problem) {
			EXPECT_NE(problem->find(c.input.name), std::string::npos) << *problem;
		}
	}
}

TEST(PreviewControls, ADateTimeNotGivenIsSetAsTheCompositionsNaN)
{
	const PublishedPort date{"date", "ZelTime", "{}", {}}, real{"mouseX", "ZelReal", "{}", {}};
	// The page can only send null for a date that is not given, as JSON has no NaN. The conversion
	// depends on the type: the same null for a ZelReal passes through unchanged.
	EXPECT_EQ(valueToSet(date, "null"), "NaN");
	EXPECT_EQ(valueToSet(date, "800000000"), "800000000");
	EXPECT_EQ(valueToSet(real, "null"), "null");
}

// Each step: the events the page sent since the frame before, then the frame's iMouse.
TEST(PreviewMouse, FollowsTheSitesRulesForPressesMovesAndReleases)
{
	struct Step {
		std::vector<MouseEvent> events;
		std::array<double, 4> mouse;
	};
	// The values are the position, then the place of the press with signs. Pressing at 10, 20
	// gives 10, 20, 10, 20; dragging to 14, 22 moves the first two alone; letting go at 15, 23
	// turns the third to -10. A new press at 30, 31 starts over with both positive, even when a
	// move follows in the same frame.
	const Step steps[] = {
		{{}, {0, 0, 0, 0}},
		{{{5, 6, false}}, {0, 0, 0, 0}},             // no button, not followed
		{{{10, 20, true}}, {10, 20, 10, 20}},        // the press's frame: w positive
		{{}, {10, 20, 10, -20}},                     // held: w negative after that frame
		{{{12, 21, true}, {14, 22, true}}, {14, 22, 10, -20}},
		{{{15, 23, false}}, {15, 23, -10, -20}},     // released where it was let go
		{{{40, 40, false}}, {15, 23, -10, -20}},     // moves with the button up change nothing
		{{{30, 31, true}, {32, 33, true}}, {32, 33, 30, 31}},
	};
	// One state lives through all the steps, so each row depends on those before it.
	MouseState mouse;
	for (size_t i = 0; i < std::size(steps); ++i) {
		SCOPED_TRACE("frame " + std::to_string(i));
		for (const MouseEvent &event : steps[i].events)
			mouse.apply(event);
		// Taking the values also ends the frame: with no event in between, the fourth goes from 20
		// to -20. It must therefore be called once per frame, after that frame's events.
		EXPECT_EQ(mouse.takeFrameValues(), steps[i].mouse);
	}
}

TEST(PreviewToken, IsRandomHexAndOnlyTheWholeTokenMatches)
{
	std::string token = makeToken(), other = makeToken();
	EXPECT_EQ(token.size(), 64u);
	EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
	EXPECT_NE(token, other);
	EXPECT_TRUE(tokenMatches(token, token));
	EXPECT_FALSE(tokenMatches(token, other));
	EXPECT_FALSE(tokenMatches(token, ""));
	// A token cut short, one with a digit added and one with a different last digit each fail, so
	// neither a matching start nor a matching length is enough.
	EXPECT_FALSE(tokenMatches(token, token.substr(0, 63)));
	EXPECT_FALSE(tokenMatches(token, token + "0"));
	std::string lastDiffers = token;
	// Picks a digit that is sure to differ: 0 becomes 1, and anything else becomes 0.
	lastDiffers.back() = lastDiffers.back() == '0' ? '1' : '0';
	EXPECT_FALSE(tokenMatches(token, lastDiffers));
	// No token configured lets nobody in, not the empty one.
	EXPECT_FALSE(tokenMatches("", ""));
}

TEST(PreviewCompileErrors, EachLineOfTheLogBecomesAnErrorWithItsLine)
{
	// Three lines give two entries: the heading has no number and is dropped, while the warning
	// counts like an error.
	std::vector<CompileError> errors = parseCompileErrors(
		"The shader did not compile:\nLine 8: error: `undeclaredColour' undeclared\nLine 12: warning: unused\n");
	ASSERT_EQ(errors.size(), 2u);
	EXPECT_EQ(errors[0].line, 8);
	EXPECT_EQ(errors[0].message, "error: `undeclaredColour' undeclared");
	EXPECT_EQ(errors[1].line, 12);

	std::vector<CompileError> unnumbered = parseCompileErrors("The surface could not be made");
	ASSERT_EQ(unnumbered.size(), 1u);
	EXPECT_EQ(unnumbered[0].line, 0);
	EXPECT_EQ(unnumbered[0].message, "The surface could not be made");
	EXPECT_TRUE(parseCompileErrors(" \n").empty());
	// A number too long for an int is not a line.
	EXPECT_EQ(parseCompileErrors("Line 99999999999: x")[0].line, 0);
	// Wherever it is on its line; nine digits at most, then ": ".
	errors = parseCompileErrors("Image: Line 3: a\nCommon: Line 123456789: b\nLine 4 : c\nLine 5:d\nLine : e");
	// The last three lines fail on a space before the colon, no space after it, and no digits.
	ASSERT_EQ(errors.size(), 2u);
	EXPECT_EQ(errors[0].line, 3);
	EXPECT_EQ(errors[0].message, "a");
	EXPECT_EQ(errors[1].line, 123456789);
	EXPECT_EQ(errors[1].message, "b");
	// Each with the pass its line begins with, and only that.
	errors = parseCompileErrors("Buffer A: Line 7: a\nImage: Line 2: b\nLine 4: c\nBuffer E: Line 5: d\nsay Image: Line 6: e");
	std::vector<std::pair<int, std::string>> passes;
	for (const CompileError &error : errors)
		passes.emplace_back(error.line, error.pass);
	// "Buffer E" is not taken as a pass, and "Image" counts only at the start of its line; both
	// entries keep their line number with an empty pass.
	EXPECT_EQ(passes, (std::vector<std::pair<int, std::string>>{{7, "Buffer A"}, {2, "Image"}, {4, ""}, {5, ""}, {6, ""}}));
	// A message as long as the longest name in a program is taken whole (the standard
	// library's matcher recursed per character of it).
	std::string huge = "Line 2: error: `" + std::string(1 << 20, 'b') + "' undeclared";
	errors = parseCompileErrors(huge + "\nLine 3: x");
	ASSERT_EQ(errors.size(), 2u);
	EXPECT_EQ(errors[0].message.size(), huge.size() - 8);
	EXPECT_EQ(errors[1].line, 3);
}

}  // namespace
