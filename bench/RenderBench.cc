// bench/RenderBench.cc: the system's render of the same program the raw floor draws:
// ZelImageRenderer_render of glimra's program, built as the Shadertoy node builds it, then a
// glFinish on the process's context so the time includes the pixels, as the floor's does.
#include "bench/RawEgl.h"
#include "platform/ZelGlContext.h"
#include "platform/ZelGlPool.h"
#include "platform/ZelGlslScan.h"
#include "platform/ZelHeap.h"
#include "graphics/ZelImage.h"
#include "graphics/ZelImageRenderer.h"
#include "values/ZelPoint3d.h"
#include "graphics/ZelShader.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>
#include <json-c/json.h>

namespace {

const char *const vertexSource = "#version 120\nattribute vec4 position;\nvoid main()\n{\n\tgl_Position = position;\n}\n";

ZelShader glimraShader()
{
	static ZelShader shader = [] {
		ZelShader made = ZelShader_make("Shadertoy Fragment Shader");
		ZelShader_retain(made);
		ZelShader_addSource(made, ZelMesh_IndividualTriangles, vertexSource, nullptr,
			zel::bench::glimraFragmentSource().c_str());
		// Compile and link now, outside the timed rounds (the node does so on its first event).
		ZelImage first = ZelImageRenderer_render(made, 1, 1, ZelImageColorDepth_8);
		ZelRetain(first);
		ZelRelease(first);
		return made;
	}();
	return shader;
}

void Render(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	ZelShader shader = glimraShader();
	ZelShader_setUniform_ZelPoint3d(shader, "iResolution", ZelPoint3d_make(width, height, 1));
	double time = 0;
	for (auto _ : state) {
		ZelShader_setUniform_ZelReal(shader, "iGlobalTime", time += 0.01);
		ZelImage image = ZelImageRenderer_render(shader, width, height, ZelImageColorDepth_8);
		if (!image) {
			state.SkipWithError("no image");
			break;
		}
		ZelGlContext_perform([](ZelGlContext) { glFinish(); });
		ZelRetain(image);
		ZelRelease(image);
	}
}
BENCHMARK(Render)->Args({1, 1})->Args({640, 480})->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMicrosecond);

// A retained image of a colour that changes with the round, drawn to the end, so that no
// earlier export is reused and no earlier drawing is timed.
ZelImage freshImage(int width, int height, int round)
{
	float level = static_cast<float>(round % 200) / 255.f;
	ZelImage image = ZelImage_makeColorImage(ZelColor{level, 0.5f, 0.25f, 1}, width, height);
	ZelRetain(image);
	ZelGlContext_perform([](ZelGlContext) { glFinish(); });
	return image;
}

// Interprocess export (read-back into a shared-memory surface, described as JSON) plus the
// import of that JSON into a new image, of a 1920x1080 image drawn fresh before each round
// so no earlier export is reused.
void InterprocessExportImport(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	int round = 0;
	for (auto _ : state) {
		state.PauseTiming();
		ZelImage image = freshImage(width, height, ++round);
		state.ResumeTiming();

		json_object *js = ZelImage_getInterprocessJson(image);
		ZelImage imported = ZelImage_makeFromJson(js);
		ZelGlContext_perform([](ZelGlContext) { glFinish(); });
		if (!imported)
			state.SkipWithError("the import gave no image");

		state.PauseTiming();
		json_object_put(js);
		ZelRetain(imported);
		ZelRelease(imported);
		ZelRelease(image);
		state.ResumeTiming();
	}
}
BENCHMARK(InterprocessExportImport)->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMicrosecond);

// The export alone, to show which half costs what. The surface is signalled outside the
// timing, as a receiver would, so that the pool reuses it: otherwise every round would time
// the making of a new 8 MB surface.
void InterprocessExport(benchmark::State &state)
{
	int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
	int round = 0;
	for (auto _ : state) {
		state.PauseTiming();
		ZelImage image = freshImage(width, height, ++round);
		state.ResumeTiming();

		json_object *js = ZelImage_getInterprocessJson(image);

		state.PauseTiming();
		json_object *identifier = nullptr;
		if (js && json_object_object_get_ex(js, "ioSurface", &identifier)) {
			ZelIoSurface surface = ZelIoSurface_lookup(static_cast<uint32_t>(json_object_get_int64(identifier)));
			ZelIoSurfacePool_signal(surface);
			ZelIoSurface_release(surface);
		} else
			state.SkipWithError("the export gave no surface");
		json_object_put(js);
		ZelRelease(image);
		state.ResumeTiming();
	}
}
BENCHMARK(InterprocessExport)->Args({1920, 1080})->UseRealTime()->Unit(benchmark::kMicrosecond);

}

// An ordinary program of that many statements (eleven tokens each, two macros among them),
// as the check before each compile reads it and as the driver compiles it. Each round's
// source is new, so that the driver's cache of compiled programs never answers.
std::string ordinaryProgram(int64_t statements, uint64_t round)
{
	std::string source = "#version 120\n// round " + std::to_string(round)
		+ "\n#define SCALE 0.5\n#define MIX(a, b) ((a) * SCALE + (b))\nuniform float t;\nvoid main()\n{\n\tfloat x = t;\n";
	for (int64_t i = 0; i < statements; ++i)
		source += "\tx = MIX(x, sin(x) * " + std::to_string(i % 97) + ".0);\n";
	return source + "\tgl_FragColor = vec4(x);\n}\n";
}

void CompileSizeCheck(benchmark::State &state)
{
	std::string source = ordinaryProgram(state.range(0), 0);
	for (auto _ : state)
		benchmark::DoNotOptimize(zel::gl::checkCompileSize(source, zel::gl::compileSizeLimits()));
}
BENCHMARK(CompileSizeCheck)->Arg(100)->Arg(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void RawCompile(benchmark::State &state)
{
	uint64_t round = 0;
	for (auto _ : state) {
		state.PauseTiming();
		std::string source = ordinaryProgram(state.range(0), ++round);
		state.ResumeTiming();
		ZelGlContext_perform([&](ZelGlContext) {
			GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
			const char *text = source.c_str();
			glShaderSource(shader, 1, &text, nullptr);
			zel::gl::runOnCompileThread([&] { glCompileShader(shader); });
			GLint compiled = GL_FALSE;
			glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
			glDeleteShader(shader);
			if (!compiled)
				state.SkipWithError("the program did not compile");
		});
	}
}
BENCHMARK(RawCompile)->Arg(100)->Arg(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
