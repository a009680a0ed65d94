// runner/ZelRunnerJson.h: the JSON texts a published input's value is written as.
#pragma once

#include <string>

namespace zel {

// A JSON string holding `text` exactly (quotes, backslashes and control characters escaped).
std::string jsonString(const std::string &text);

// A JSON number that reads back as `value` exactly (17 significant digits).
std::string jsonNumber(double value);

}  // namespace zel
