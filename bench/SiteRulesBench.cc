// bench/SiteRulesBench.cc: what the site's rules cost a program's compile: the front end's
// judging and rewriting of a pass (node/shadertoy/ZelShadertoySiteRules.h) on the composition's
// default program and on a large one (300 functions, 2400 lines, each with a loop, an array
// and dynamic indices), to hold beside the driver's compile of the same text (the preview's
// "raw compile + first draw" row, tens of milliseconds for the default program; seconds for
// the large one).
#include "composition/shadertoy.h"
#include "node/shadertoy/ZelShadertoySiteRules.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string largeProgram()
{
	std::string text;
	for (int k = 0; k < 300; ++k) {
		std::string n = std::to_string(k);
		text += "float f" + n + "(vec2 p, float t)\n{\n\tfloat a[4] = float[4](0.1, 0.2, 0.3, float(" + n
			+ ") * 0.001);\n\tvec3 acc;\n\tfor (int i = 0; i < 4; i++)\n\t\tacc += vec3(sin(p.x * a[i] + t), cos(p.y * a[(i + "
			+ n + ") % 4]), a[i]);\n\treturn dot(acc, vec3(0.3, 0.5, 0.2))"
			+ (k ? " + f" + std::to_string(k - 1) + "(p * 0.9, t) * 0.01" : std::string()) + ";\n}\n";
	}
	return text + "void mainImage(out vec4 fragColor, in vec2 fragCoord)\n{\n\tfragColor = vec4(f299(fragCoord, iTime));\n}\n";
}

void SiteRulesDefaultProgram(benchmark::State &state)
{
	const std::string program = shadertoy::defaultProgram;
	for (auto _ : state)
		benchmark::DoNotOptimize(zel::shadertoyNode::applySiteRules("", program, "Image"));
}
BENCHMARK(SiteRulesDefaultProgram)->Unit(benchmark::kMillisecond);

void SiteRulesLargeProgram(benchmark::State &state)
{
	const std::string program = largeProgram();
	for (auto _ : state)
		benchmark::DoNotOptimize(zel::shadertoyNode::applySiteRules("", program, "Image"));
}
BENCHMARK(SiteRulesLargeProgram)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
