// runner/media/ZelExrBands.h: an OpenEXR file (scan lines, RGBA, ZIP compressed, half or
// float) written band by band, for an image too large to hold whole: each band of rows is
// compressed and written as it comes, and the table of line offsets is filled in at the end,
// in the output file itself (runner/ZelRunnerFile.h: under a temporary name, renamed into
// place when whole; a pipe or device is refused). The 8-bit values go in as v / 255, as the
// whole-frame EXR writes them. One thread.
#pragma once

#include "runner/ZelRunnerImage.h"
#include "runner/media/ZelFrameEncoders.h"

#include <memory>
#include <string>

namespace zel::media {

class ExrBands {
public:
	// Throws RunnerError (file) when the file cannot be made.
	ExrBands(const std::string &path, uint32_t width, uint32_t height, ExrType type, int interruptFd);
	~ExrBands();
	ExrBands(const ExrBands &) = delete;
	ExrBands &operator=(const ExrBands &) = delete;

	// The next rows, top first: 8-bit straight RGBA of the image's width. Throws RunnerError
	// (file) for a write that fails, (image) with the library's reason.
	void write(const RunnerImage &band);
	// Completes the file and puts it in place.
	void commit();

private:
	struct State;
	std::unique_ptr<State> state;
};

}  // namespace zel::media
