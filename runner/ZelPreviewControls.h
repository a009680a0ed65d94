// runner/ZelPreviewControls.h: what the preview page needs to know, in forms that do not
// depend on the page or the server: the controls for a composition's published inputs, the
// check of a value typed into one, the access token, and the lines of a compile log.
#pragma once

#include "runner/ZelRunner.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zel::preview {

// A JSON array with one object per input the page offers a control for, in port order:
// {"name", "type", "control": "slider" | "menu" | "checkbox" | "text", "value": JSON, and
// for sliders "min", "max", "step", "integer"; for menus "items": [{"value", "name"}]}.
// Images, the program text, and the inputs named in `drivenByLoop` get no control. A
// slider's range is the details' "suggestedMin"/"suggestedMax"/"suggestedStep" when given,
// otherwise a default widened to hold the current value.
std::string describeControls(const std::vector<PublishedPort> &inputs, const std::set<std::string> &drivenByLoop);

// Whether the page may set `input` to the JSON text `json`: nothing when it may, otherwise
// a sentence saying why not. Numbers must be finite (integers whole), menu values one of
// the items, Booleans true or false, texts strings.
std::optional<std::string> checkControlValue(const PublishedPort &input, const std::string &json);

// The input that receives the program, when the composition has one.
bool isProgramInput(const PublishedPort &input);

// 32 bytes from the kernel's random source, as 64 hexadecimal digits. Throws
// std::runtime_error when the kernel gives none.
std::string makeToken();
// Compares in time independent of where the texts differ, so that timing tells nothing.
bool tokenMatches(const std::string &expected, const std::string &given);

// One compile error: the line of the program's file (0 when the message names none) and
// the compiler's words.
struct CompileError {
	int line = 0;
	std::string message;
};
// Splits error messages such as "... Line 8: error: `x' undeclared" into errors by line.
std::vector<CompileError> parseCompileErrors(const std::string &message);

// JSON text for a string.
std::string jsonString(const std::string &text);

}  // namespace zel::preview
