// runner/ZelRunnerJson.cc: the JSON texts a published input's value is written as.
#include "runner/ZelRunnerJson.h"

#include <json-c/json.h>

#include <cstdio>

namespace zel {

std::string jsonString(const std::string &text)
{
	json_object *string = json_object_new_string_len(text.data(), int(text.size()));
	std::string json = json_object_to_json_string_ext(string, JSON_C_TO_STRING_PLAIN);
	json_object_put(string);
	return json;
}

std::string jsonNumber(double value)
{
	char json[64];
	std::snprintf(json, sizeof json, "%.17g", value);
	return json;
}

}  // namespace zel
