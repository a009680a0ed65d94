// runner/media/ZelExrBands.cc
#include "runner/media/ZelExrBands.h"

#include "runner/ZelRunnerError.h"
#include "runner/ZelRunnerFile.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfOutputFile.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

namespace zel::media {

namespace {

// The output file as the library's stream: what it writes at the end goes on, and what it
// writes where it went back to (the table of offsets) goes over what is there.
class FileStream : public Imf::OStream {
public:
	FileStream(OutputFile &file) : Imf::OStream("exr"), file(file) {}
	void write(const char c[], int n) override
	{
		try {
			size_t size = size_t(std::max(n, 0));
			if (position == end) {
				file.write(c, size);
				end += size;
			} else {
				size_t over = size_t(std::min<uint64_t>(size, end - position));
				file.rewrite(position, c, over);
				if (size > over)
					file.write(c + over, size - over);
				end = std::max(end, position + size);
			}
			position += size;
		} catch (...) {
			// Kept, so that a full disk is said as such rather than as the library's words.
			failure = std::current_exception();
			throw;
		}
	}
	uint64_t tellp() override { return position; }
	void seekp(uint64_t at) override { position = at; }

	std::exception_ptr failure;

private:
	OutputFile &file;
	uint64_t position = 0, end = 0;
};

}  // namespace

struct ExrBands::State {
	OutputFile file;
	FileStream stream;
	std::optional<Imf::OutputFile> exr;
	uint32_t width;
	ExrType type;
	std::vector<float> floats;
	std::vector<uint16_t> halves;

	State(const std::string &path, uint32_t width, ExrType type, int interruptFd)
		: file(path, interruptFd, OutputRules{.regularOnly = true}), stream(file), width(width), type(type)
	{
	}

	[[noreturn]] void rethrow(const std::exception &error)
	{
		if (stream.failure)
			std::rethrow_exception(stream.failure);
		throw RunnerError(RunnerError::Kind::image, std::string("The EXR cannot be written: ") + error.what());
	}
};

ExrBands::ExrBands(const std::string &path, uint32_t width, uint32_t height, ExrType type, int interruptFd)
	: state(std::make_unique<State>(path, width, type, interruptFd))
{
	try {
		Imf::Header header(static_cast<int>(width), static_cast<int>(height));
		header.compression() = Imf::ZIP_COMPRESSION;
		for (const char *name : {"R", "G", "B", "A"})
			header.channels().insert(name, Imf::Channel(type == ExrType::half ? Imf::HALF : Imf::FLOAT));
		// One thread: the tiles of the next band are drawn meanwhile.
		state->exr.emplace(state->stream, header, 0);
	} catch (const RunnerError &) {
		throw;
	} catch (const std::exception &error) {
		state->rethrow(error);
	}
}

ExrBands::~ExrBands() = default;

void ExrBands::write(const RunnerImage &band)
{
	// A few rows at a time as floats: a band in floats would be four times its own size.
	constexpr uint32_t rowsAtATime = 64;
	const bool half = state->type == ExrType::half;
	const size_t sampleSize = half ? 2 : 4, rowBytes = sampleSize * 4 * band.width;
	for (uint32_t top = 0; top < band.height; top += rowsAtATime) {
		const uint32_t rows = std::min(rowsAtATime, band.height - top);
		const size_t samples = size_t(band.width) * rows * 4;
		const uint8_t *from = band.rgba.data() + size_t(top) * band.width * 4;
		if (half)
			state->halves.resize(samples);
		else
			state->floats.resize(samples);
		for (size_t i = 0; i < samples; ++i) {
			float value = float(from[i]) / 255.0f;
			if (half)
				state->halves[i] = halfFromFloat(value);
			else
				state->floats[i] = value;
		}
		try {
			// The library addresses a slice by the image's own row numbers: the base is set back
			// by the rows already written.
			int first = state->exr->currentScanLine();
			char *base = half ? reinterpret_cast<char *>(state->halves.data()) : reinterpret_cast<char *>(state->floats.data());
			Imf::FrameBuffer frame;
			const char *names[4] = {"R", "G", "B", "A"};
			for (int c = 0; c < 4; ++c)
				frame.insert(names[c], Imf::Slice(half ? Imf::HALF : Imf::FLOAT,
					base + c * sampleSize - ptrdiff_t(first) * ptrdiff_t(rowBytes), sampleSize * 4, rowBytes));
			state->exr->setFrameBuffer(frame);
			state->exr->writePixels(int(rows));
		} catch (const RunnerError &) {
			throw;
		} catch (const std::exception &error) {
			state->rethrow(error);
		}
	}
}

void ExrBands::commit()
{
	try {
		// Closing it writes the table of line offsets, back at the start; the library keeps a
		// failure then to itself, the stream does not.
		state->exr.reset();
		if (state->stream.failure)
			std::rethrow_exception(state->stream.failure);
	} catch (const RunnerError &) {
		throw;
	} catch (const std::exception &error) {
		state->rethrow(error);
	}
	state->file.commit();
}

}  // namespace zel::media
