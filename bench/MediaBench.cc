// bench/MediaBench.cc: a frame that reads a 1920×1080 H.264 video channel against a frame that
// reads a static picture of that size. Each frame is a raw 1920×1080 draw (the render, on
// llvmpipe's threads) and then the channel's picture made into a shared-memory surface, as a
// runner hands it to the composition: for the video, the frame at the next output time, which
// the reader's own thread decoded while the draw ran. The ratio is what decoding ahead costs a
// frame when it keeps up.
//
// And a 1920×1080 EXR frame of floats as zelrun writes one from a 32bpc render (the surface's
// floats read straight, encoded, written as every output is), against the floats copied out
// (the raw read-back) and written by the EXR library's own file, same channels, same
// compression.
#include "bench/BenchSupport.h"
#include "bench/RawEgl.h"
#include "platform/ZelSurfaceFormat.h"
#include "runner/ZelRunnerFile.h"
#include "runner/ZelRunnerImage.h"
#include "runner/media/ZelFrameEncoders.h"
#include "runner/media/ZelVideoReader.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// A 10 s 1920×1080 video at 30 frames a second, made once per process by the real ffmpeg:
// testsrc2 moves in every frame, so no frame is a copy of the one before.
const std::string &video()
{
	static zel::bench::TempFolder folder;
	static const std::string path = [] {
		std::string file = folder.path + "/channel.mp4";
		int status = zel::bench::runProcess({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
			"testsrc2=size=1920x1080:rate=30:duration=10", "-c:v", "libx264", "-preset", "veryfast", "-crf", "20",
			"-pix_fmt", "yuv420p", file});
		if (status != 0)
			abort();
		return file;
	}();
	return path;
}

zel::bench::RawEgl &egl()
{
	static zel::bench::RawEgl context(zel::bench::glimraFragmentSource());
	return context;
}

void VideoChannelFrame(benchmark::State &state)
{
	zel::media::VideoReader reader(video());
	int64_t frame = 0;
	for (auto _ : state) {
		egl().draw(1920, 1080, float(frame) / 30);
		const zel::RunnerImage &picture = reader.frameAt(zel::media::MediaTime{frame++, 30});
		zel::RunnerSurface surface = zel::makeInterprocessImage(picture, false);
		benchmark::DoNotOptimize(surface.identifier());
	}
	state.counters["seeks"] = double(reader.seeks());
}
BENCHMARK(VideoChannelFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

void StaticPictureFrame(benchmark::State &state)
{
	zel::RunnerImage picture{1920, 1080, std::vector<uint8_t>(size_t(1920) * 1080 * 4, 128)};
	int64_t frame = 0;
	for (auto _ : state) {
		egl().draw(1920, 1080, float(frame++) / 30);
		zel::RunnerSurface surface = zel::makeInterprocessImage(picture, false);
		benchmark::DoNotOptimize(surface.identifier());
	}
}
BENCHMARK(StaticPictureFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

// The decoding alone, one frame after another with nothing else to do: how far ahead of the
// render the reader's thread can run.
void VideoDecodeOnly(benchmark::State &state)
{
	zel::media::VideoReader reader(video());
	int64_t frame = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(reader.frameAt(zel::media::MediaTime{frame++, 30}).rgba.data());
}
BENCHMARK(VideoDecodeOnly)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 1920×1080 surface of floats as a 32bpc render leaves it: values that vary in every pixel
// (so compression has real work), some above 1, opaque.
struct FloatSurface {
	static constexpr uint32_t width = 1920, height = 1080;
	zel::surface::Mapped mapped;
	std::string json;

	FloatSurface()
	{
		std::string error;
		std::optional<zel::surface::Mapped> made = zel::surface::create(width, height, error, zel::surface::formatRgbaFloat);
		if (!made)
			abort();
		mapped = *made;
		float *pixels = reinterpret_cast<float *>(mapped.pixels());
		for (uint32_t y = 0; y < height; ++y)
			for (uint32_t x = 0; x < width; ++x, pixels += 4) {
				pixels[0] = float(x) / width * 1.5f;
				pixels[1] = float(y) / height;
				pixels[2] = float((x * 7 + y * 13) % 1024) / 1023.0f;
				pixels[3] = 1.0f;
			}
		json = "{\"ioSurface\":" + std::to_string(mapped.identifier) + ",\"pixelsWide\":1920,\"pixelsHigh\":1080}";
	}
	~FloatSurface()
	{
		zel::surface::unlink(mapped.identifier);
		zel::surface::unmap(mapped);
	}
};

FloatSurface &floatSurface()
{
	static FloatSurface surface;
	return surface;
}

void ExrOutputFrame(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	zel::SurfaceMappings mappings;
	zel::media::FloatImage frame{FloatSurface::width, FloatSurface::height, {}};
	for (auto _ : state) {
		// As zelrun's sequence does for an EXR pattern: the floats alone, no bytes.
		zel::HeldSurface held = zel::holdInterprocessSurface(floatSurface().json, mappings);
		zel::floatsFromSurfacePixels(held, frame.rgba);
		held.release();
		std::vector<uint8_t> bytes = zel::media::encodeExr(frame, zel::media::ExrType::floating);
		zel::OutputFile file(folder.path + "/frame.exr");
		file.write(bytes.data(), bytes.size());
		file.commit();
	}
}
BENCHMARK(ExrOutputFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

void ExrLibraryFrame(benchmark::State &state)
{
	zel::bench::TempFolder folder;
	const uint32_t width = FloatSurface::width, height = FloatSurface::height;
	std::vector<float> readBack(size_t(width) * height * 4);
	std::string path = folder.path + "/frame.exr";
	for (auto _ : state) {
		std::memcpy(readBack.data(), floatSurface().mapped.pixels(), readBack.size() * sizeof(float));
		Imf::Header header(static_cast<int>(width), static_cast<int>(height));
		header.compression() = Imf::ZIP_COMPRESSION;
		Imf::FrameBuffer frame;
		const char *names[] = {"R", "G", "B", "A"};
		for (int c = 0; c < 4; ++c) {
			header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
			frame.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char *>(readBack.data() + c), 16, 16 * size_t(width)));
		}
		Imf::OutputFile file(path.c_str(), header, 0);
		file.setFrameBuffer(frame);
		file.writePixels(int(height));
	}
}
BENCHMARK(ExrLibraryFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
