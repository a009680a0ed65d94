// bench/QualityBench.cc: final-quality frames. zelrun sequence --supersample 2 of the
// shadertoy composition's default program at 640x480, raw frames into a pipe drained here,
// per further frame once it runs; against its floor, a bare EGL draw of the same program at
// 1280x960, read back, and box-filtered down to 640x480 by the same sums zelrun uses. And
// zelrun render of the default program at 32768x8192, drawn in tiles and written as a PNG in
// bands, from start to exit; against the same tiles drawn with bare EGL, read back and
// written row by row through libpng at the same settings; with zelrun's peak resident memory
// beside the size of two whole images.
#include "bench/BenchSupport.h"
#include "bench/RawShadertoy.h"
#include "runner/session/ZelFrameQuality.h"

#include <benchmark/benchmark.h>

#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int width = 640, height = 480;

zel::bench::RawShadertoy &egl()
{
	static zel::bench::RawShadertoy context;
	return context;
}

void RawSupersampleDraw(benchmark::State &state)
{
	const int factor = static_cast<int>(state.range(0));
	unsigned program = egl().compile(zel::bench::shadertoyFragmentSource(zel::bench::shadertoyDefaultProgram()));
	unsigned texture = egl().makeTexture(width * factor, height * factor, false);
	std::vector<uint8_t> pixels;
	zel::FrameAccumulator sums(width, height, factor);
	float time = 0;
	int frame = 0;
	for (auto _ : state) {
		egl().draw(program, texture, width * factor, height * factor, time += 1.f / 30, ++frame, false);
		egl().readBack(texture, width * factor, height * factor, pixels);
		sums.add(pixels.data(), uint32_t(width * factor * 4));
		benchmark::DoNotOptimize(sums.take());
	}
}
BENCHMARK(RawSupersampleDraw)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// From the first frame's arrival to the last's, over the frames between: what each further
// frame of a long supersampled sequence costs (the start is a one-off).
void ZelrunSupersampleSequence(benchmark::State &state)
{
	const int frames = 40;
	zel::bench::TempFolder folder;
	std::string path = folder.path + "/default.glsl";
	std::ofstream(path) << zel::bench::shadertoyDefaultProgram();
	std::vector<char> frame(size_t(width) * height * 4);
	for (auto _ : state) {
		std::string command = std::string(ZELRUN) + " sequence --shader " + path + " --width " + std::to_string(width)
			+ " --height " + std::to_string(height) + " --supersample " + std::to_string(state.range(0)) + " --frames "
			+ std::to_string(frames) + " -o - 2>/dev/null";
		FILE *pipe = popen(command.c_str(), "r");
		int got = 0;
		Clock::time_point first, last;
		while (got < frames && std::fread(frame.data(), 1, frame.size(), pipe) == frame.size()) {
			last = Clock::now();
			if (got++ == 0)
				first = last;
		}
		if (pclose(pipe) != 0 || got != frames) {
			state.SkipWithError("zelrun sequence --supersample failed");
			break;
		}
		state.SetIterationTime(std::chrono::duration<double>(last - first).count() / (frames - 1));
	}
}
BENCHMARK(ZelrunSupersampleSequence)->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

constexpr int posterWidth = 32768, posterHeight = 8192;
// zelrun's tiles at this size: two 16384 wide in each band of 2048 rows (256 MiB a band).
constexpr int tileWidth = 16384, bandHeight = 2048;

void RawTiledPoster(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	std::string path = folder.path + "/poster.png";
	unsigned program = egl().compile(zel::bench::shadertoyFragmentSource(zel::bench::shadertoyDefaultProgram()));
	unsigned texture = egl().makeTexture(tileWidth, bandHeight, false);
	std::vector<uint8_t> pixels, band(size_t(posterWidth) * bandHeight * 4);
	for (auto _ : state) {
		FILE *file = std::fopen(path.c_str(), "wb");
		png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
		png_infop info = png_create_info_struct(png);
		png_init_io(png, file);
		png_set_IHDR(png, info, posterWidth, posterHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
			PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
		png_set_compression_level(png, 1);
		png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
		png_write_info(png, info);
		for (int top = 0; top < posterHeight; top += bandHeight) {
			for (int left = 0; left < posterWidth; left += tileWidth) {
				egl().setTile(posterWidth, posterHeight, left, posterHeight - top - bandHeight);
				egl().draw(program, texture, tileWidth, bandHeight, 0, 0, false);
				egl().readBack(texture, tileWidth, bandHeight, pixels);
				for (int y = 0; y < bandHeight; ++y) {
					const uint8_t *source = pixels.data() + size_t(bandHeight - 1 - y) * tileWidth * 4;
					uint8_t *row = band.data() + (size_t(y) * posterWidth + left) * 4;
					for (int x = 0; x < tileWidth; ++x, source += 4, row += 4)
						row[0] = source[2], row[1] = source[1], row[2] = source[0], row[3] = source[3];
				}
			}
			for (int y = 0; y < bandHeight; ++y)
				png_write_row(png, band.data() + size_t(y) * posterWidth * 4);
		}
		png_write_end(png, nullptr);
		png_destroy_write_struct(&png, &info);
		std::fclose(file);
	}
	egl().setTile(0, 0, 0, 0);
}
BENCHMARK(RawTiledPoster)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// zelrun render at 32768x8192 from start to exit; its peak resident memory in MiB, or a
// negative number when it failed.
double renderPoster()
{
	zel::bench::TempFolder folder;
	std::string shader = folder.path + "/default.glsl", path = folder.path + "/poster.png";
	std::ofstream(shader) << zel::bench::shadertoyDefaultProgram();
	pid_t pid = zel::bench::startProcess({ZELRUN, "render", "--shader", shader, "--width", std::to_string(posterWidth),
		"--height", std::to_string(posterHeight), "-o", path});
	int status = 0;
	rusage usage{};
	if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return -1;
	return double(usage.ru_maxrss) / 1024;
}

void ZelrunTiledPoster(benchmark::State &state)
{
	for (auto _ : state)
		if (renderPoster() < 0) {
			state.SkipWithError("zelrun render of the poster failed");
			break;
		}
}
BENCHMARK(ZelrunTiledPoster)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Memory, shown as bench/compare shows times: zelrun's peak resident memory in the poster
// render (a millisecond a MiB), against two whole 8-bit images of its size (the same scale).
void ZelrunTiledPosterMemory(benchmark::State &state)
{
	for (auto _ : state) {
		double peak = renderPoster();
		if (peak < 0) {
			state.SkipWithError("zelrun render of the poster failed");
			break;
		}
		state.SetIterationTime(peak / 1000);
	}
}
BENCHMARK(ZelrunTiledPosterMemory)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void TwoWholePosters(benchmark::State &state)
{
	for (auto _ : state)
		state.SetIterationTime(2.0 * posterWidth * posterHeight * 4 / (1 << 20) / 1000);
}
BENCHMARK(TwoWholePosters)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
