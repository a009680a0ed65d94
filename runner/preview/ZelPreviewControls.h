// runner/preview/ZelPreviewControls.h: what the preview page needs to know, in forms that do not
// depend on the page or the server: the controls for a composition's published inputs, the
// check of a value typed into one, the access token, and the lines of a compile log.
#pragma once

#include "runner/ZelRunner.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zel::preview {

// A JSON array with one object per input the page offers a control for, in port order:
// {"name", "type", "control": "slider" | "menu" | "checkbox" | "datetime" | "text", "value": JSON
// (null for a date-time that is not given), and
// for sliders "min", "max", "step", "integer"; for menus "items": [{"value", "name"}]}.
// Images, the program text, and the inputs named in `drivenByLoop` get no control. A
// slider's range is the details' "suggestedMin"/"suggestedMax"/"suggestedStep" when given,
// otherwise a default widened to hold the current value.
std::string describeControls(const std::vector<PublishedPort> &inputs, const std::set<std::string> &drivenByLoop);

// Whether the page may set `input` to the JSON text `json`: nothing when it may, otherwise
// a sentence saying why not. Numbers must be finite (integers whole), menu values one of
// the items, Booleans true or false, date-times finite numbers or null, texts strings.
std::optional<std::string> checkControlValue(const PublishedPort &input, const std::string &json);

// The text to set `input` to for the page's checked value `json` (a date-time's null is NaN).
std::string valueToSet(const PublishedPort &input, const std::string &json);

// The input that receives the program, when the composition has one.
bool isProgramInput(const PublishedPort &input);

// 32 bytes from the kernel's random source, as 64 hexadecimal digits. Throws
// std::runtime_error when the kernel gives none.
std::string makeToken();
// Compares in time independent of where the texts differ, so that timing tells nothing.
bool tokenMatches(const std::string &expected, const std::string &given);

// One compile error: the line of the program's file (0 when the message names none), the
// compiler's words, and the pass it is about ("Common", "Buffer A" … "Buffer D", "Image";
// empty when the message names none).
struct CompileError {
	int line = 0;
	std::string message;
	std::string pass;
};
// Splits error messages such as "... Line 8: error: `x' undeclared" into errors by line, each
// with the pass that its line begins with ("Buffer A: Line 7: …").
std::vector<CompileError> parseCompileErrors(const std::string &message);

// The passes of a Shadertoy-form program, in the order the page shows them, and the
// published input that takes each one's text.
struct PassName {
	const char *name;
	const char *input;
};
inline constexpr PassName passNames[] = {{"Common", "common"}, {"Buffer A", "bufferA"}, {"Buffer B", "bufferB"},
	{"Buffer C", "bufferC"}, {"Buffer D", "bufferD"}, {"Cube A", "cubeA"}, {"Image", "shader"}};

// A press, a release or a move of the pointer on the image, in image pixels, y up.
struct MouseEvent {
	double x = 0, y = 0;
	bool down = false;
};

// iMouse as the site makes it: (0,0,0,0) until the first press; then xy is where the
// pointer is while the button is held (and stays where it was let go), and zw is where it
// was pressed, z negative once the button is up and w negative after the press's frame.
class MouseState {
public:
	// Applies one event from the page.
	void apply(const MouseEvent &event);
	// Whether a press waits for its frame (events after it wait for the next frame).
	bool pressed() const { return pressFrame; }
	// The four values for the frame about to render; the press's frame is then over.
	std::array<double, 4> takeFrameValues();

private:
	double x = 0, y = 0, clickX = 0, clickY = 0;
	bool down = false, pressFrame = false, everPressed = false;
};

// JSON text for a string.
std::string jsonString(const std::string &text);

}  // namespace zel::preview
