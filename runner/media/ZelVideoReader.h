// runner/media/ZelVideoReader.h: a local video file read frame-exactly, for a program's video
// and webcam channels. At output time t the channel shows the frame the video presents at t
// on its own clock (the last frame whose presentation time is at or before t, in the stream's
// own time base), looping over the video's length as the site's player loops it. The same t
// gives the same pixels however the run is split: decoding is a pure function of the file.
//
// Decoding runs ahead on a thread of its own into a small bounded queue while the caller asks
// for increasing times; a time that jumps back, or far ahead, seeks instead. Frames come as
// RunnerImage (straight 8-bit RGBA, top row first), the layout a decoded picture has, so a
// frame goes to the composition as pictures do: makeInterprocessImage(frame, false).
//
// Decoding and the conversion to RGBA each use up to 8 threads of the libraries' own; the
// bytes are the same as with one thread and as with the libraries' plain C code (no
// processor-specific rounding), so shards on different machines agree.
//
// One reader is used from one thread (its decoding thread is its own). Everything throws
// RunnerError (file) with a message fit to show, which does not repeat the path.
#pragma once

#include "runner/ZelRunnerImage.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zel::media {

// A time as a fraction of seconds, exact: output frame n at a rate of r/d frames a second is
// {n * d, r}.
struct MediaTime {
	int64_t numerator = 0;
	int64_t denominator = 1;
};

struct VideoInfo {
	uint32_t width = 0, height = 0;
	// Frames a second as the stream states it (its average rate, else its base rate).
	int32_t frameRateNumerator = 0, frameRateDenominator = 1;
	double frameRate() const { return frameRateDenominator ? double(frameRateNumerator) / frameRateDenominator : 0; }
	// From the first frame's presentation to the end of the last one: the loop's length.
	double duration = 0;
	// Frames the video stream holds.
	int64_t frameCount = 0;
	bool hasAudio = false;
	std::string codec;  // the decoder's short name ("h264")
};

// The largest side a video may have: as for pictures.
constexpr uint32_t largestVideoSide = 16384;
// Frames decoded ahead of the one asked for. Three 1920×1080 frames are 24 MiB; more buys
// nothing once decoding keeps up, and a frame rendered takes longer than one decoded.
constexpr size_t framesDecodedAhead = 3;

class VideoReader {
public:
	// Opens the file and reads its index (every video packet's presentation time, not its
	// pixels) so that frame numbers and the loop are exact. Throws RunnerError (file) for a
	// file that cannot be read, is not a video, has no video stream, a stream that no decoder
	// here reads, a size of 0 or above largestVideoSide, no frame at all, or a damaged or
	// truncated index.
	explicit VideoReader(const std::string &path);
	~VideoReader();
	VideoReader(const VideoReader &) = delete;
	VideoReader &operator=(const VideoReader &) = delete;

	const VideoInfo &info() const;

	// The index (from 0, counted over the loops: frameCount × loop + frame) of the frame
	// shown at `time`. A negative time shows the first frame.
	int64_t frameNumberAt(MediaTime time) const;
	// The time within its loop, in seconds: the video's clock at `time`, which the site gives
	// a program as iChannelTime.
	double channelTimeAt(MediaTime time) const;

	// The frame shown at `time`, valid until the next call. Throws RunnerError (file) when
	// the frame cannot be decoded (a damaged or truncated file).
	const RunnerImage &frameAt(MediaTime time);
	const RunnerImage &frameAt(double seconds);

	// Frames decoded since the reader opened, and seeks made: for tests of the run-ahead.
	uint64_t framesDecoded() const;
	uint64_t seeks() const;

	struct State;

private:
	std::unique_ptr<State> state;
};

}  // namespace zel::media
