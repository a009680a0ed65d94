// fuzz/FuzzSiteRules.cc: a Shadertoy program's text, as a runner or a file gives it, judged and
// rewritten by the site's rules: arbitrary bytes for Common and the pass (split at the first
// zero byte), through the expansion count, the front end and the rewriting of what it accepts.
// What it accepts must come out with as many lines as it went in.
#include "node/shadertoy/ZelShadertoySiteRules.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string bytes(reinterpret_cast<const char *>(data), size);
	size_t split = bytes.find('\0');
	std::string common = split == std::string::npos ? std::string() : bytes.substr(0, split);
	std::string code = split == std::string::npos ? bytes : bytes.substr(split + 1);
	zel::shadertoyNode::SiteProgram site = zel::shadertoyNode::applySiteRules(common, code, "Image");
	if (site.errors.empty()) {
		auto lines = [](const std::string &text) { return std::count(text.begin(), text.end(), '\n'); };
		if (lines(site.code) != lines(code) || (!common.empty() && lines(site.common) != lines(common)))
			abort();
	}
	return 0;
}
