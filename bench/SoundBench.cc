// bench/SoundBench.cc: the Sound pass through `zelrun sound` against the bare draws of its
// blocks. The system side is the real command and composition, per block once it runs: the run
// of 180 s less the run of 60 s, over the blocks between, so that the start (process,
// connection, compile) cancels out. Both runs are at 192 kHz, the highest rate, for the most
// blocks between them (132 less 44: 88): the start's own spread, tens of milliseconds from run
// to run on a loaded machine, is then spread over four times the blocks it was at 44.1 kHz (31
// less 11). A block's work does not depend on the rate (the same texels, the same program).
// Seconds of sound per second of rendering is the inverse over 262,144 / 44,100 s a block, the
// site's rate, on both sides. The floor draws the same fragment stage (the
// node's own text for the pass, from libzel) into a 512x512 RGBA8 texture with bare EGL and
// reads it back, a block at a time.
#include "bench/BenchSupport.h"
#include "bench/RawShadertoy.h"
#include "node/shadertoy/ZelShadertoyProgramText.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A Sound pass of the weight of the site's own: eight voices of a chord, each a few harmonics
// under an envelope, with a little noise.
const char *const soundProgram =
	"float hash(float n) { return fract(sin(n) * 43758.5453); }\n"
	"vec2 mainSound(int samp, float time)\n"
	"{\n"
	"\tvec2 sum = vec2(0.0);\n"
	"\tfor (int v = 0; v < 8; ++v) {\n"
	"\t\tfloat f = 110.0 * pow(2.0, float(v * 5 % 12) / 12.0 + float(v / 3));\n"
	"\t\tfloat env = exp(-3.0 * fract(time * 0.5 + float(v) * 0.125));\n"
	"\t\tfloat tone = 0.0;\n"
	"\t\tfor (int h = 1; h <= 4; ++h)\n"
	"\t\t\ttone += sin(6.2831853 * f * float(h) * time) / float(h);\n"
	"\t\tsum += vec2(tone * env) * vec2(0.5 + 0.5 * sin(float(v)), 0.5 - 0.5 * sin(float(v)));\n"
	"\t}\n"
	"\treturn 0.1 * sum + 0.01 * vec2(hash(float(samp)) - 0.5);\n"
	"}\n";

constexpr double blockSeconds = 262144.0 / 44100.0;

constexpr long blocksAt192kHz(long seconds)
{
	return (seconds * 192000 + 262143) / 262144;
}

zel::bench::RawShadertoy &egl()
{
	static zel::bench::RawShadertoy instance;
	return instance;
}

// The node's fragment stage for the pass, its sample rate fixed (the floor sets only the
// uniforms a frame has): the same work a texel.
void RawSoundBlocks(benchmark::State &state)
{
	char *fragment = zel_image_make_shadertoy_program__makeSoundFragmentSource(soundProgram);
	std::string source = fragment;
	free(fragment);
	const std::string uniform = "uniform float iSampleRate;";
	source.replace(source.find(uniform), uniform.size(), "const float iSampleRate = 44100.0;");
	unsigned program = egl().compile(source);
	unsigned texture = egl().makeTexture(512, 512, false);
	std::vector<uint8_t> pixels;
	int block = 0;
	for (auto _ : state) {
		egl().draw(program, texture, 512, 512, float(block * blockSeconds), block, true);
		egl().readBack(texture, 512, 512, pixels);
		++block;
	}
	state.counters["sound s per s"] = benchmark::Counter(blockSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(RawSoundBlocks)->UseRealTime()->Unit(benchmark::kMillisecond);

void SoundPassBlocks(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	std::string program = folder.path + "/sound.glsl";
	std::ofstream(program) << soundProgram;
	auto run = [&](const char *seconds) {
		auto start = std::chrono::steady_clock::now();
		// Raw samples to nothing: the blocks' drawing, reading and decoding, not the file's writing.
		int status = zel::bench::runProcess(
			{ZELRUN, "sound", "--shader", program, "--seconds", seconds, "--sample-rate", "192000", "-o", "-"});
		std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
		return status == 0 ? took.count() : -1.0;
	};
	for (auto _ : state) {
		double whole = run("180"), part = run("60");
		if (whole < 0 || part < 0) {
			state.SkipWithError("zelrun sound failed");
			break;
		}
		state.SetIterationTime((whole - part) / double(blocksAt192kHz(180) - blocksAt192kHz(60)));
	}
	state.counters["sound s per s"] = benchmark::Counter(blockSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(SoundPassBlocks)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
