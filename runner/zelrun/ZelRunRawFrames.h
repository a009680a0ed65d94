// runner/zelrun/ZelRunRawFrames.h: Raw frames on standard output (-o -), for a pipe into an encoder.
#pragma once

#include "runner/zelrun/ZelRun.h"
#include "runner/ZelRunnerImage.h"
#include "runner/zelrun/ZelRunDeepOutputs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace zel::run {

// Raw frames on standard output (-o -), for a pipe into an encoder: each frame's rows top
// first, 4 bytes a pixel (rgba, alpha straight) or 3 (rgb24), or floats, little-endian: 16
// bytes a pixel (rgbaf32) or 8 (rgbaf16, IEEE half); nothing between frames.
class RawFrames {
public:
	explicit RawFrames(const std::string &pixelFormat)
		: bytesPerPixel(pixelFormat == "rgb24" ? 3 : 4), floats(pixelFormat == "rgbaf32" ? 32 : pixelFormat == "rgbaf16" ? 16 : 0)
	{
		if (isatty(STDOUT_FILENO))
			throw usageError("-o - writes raw frames to standard output, which is a terminal here; send it into a "
				"pipe or a file");
		struct stat status;
		waitsForReader = fstat(STDOUT_FILENO, &status) != 0 || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
		// A pipe as large as an unprivileged process may make it (1 MiB unless the system says
		// otherwise) takes a frame in a few writes rather than in many 64 KiB turns with the
		// reader; where it may not grow, it stays as it is.
		if (waitsForReader && S_ISFIFO(status.st_mode))
			fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
	}

	// Float frames are the render's own floats where it has them (Frame::deep).
	void write(const Frame &frame)
	{
		const zel::RunnerImage &image = frame.bytes;
		const uint8_t *bytes = image.rgba.data();
		size_t size = image.rgba.size();
		std::vector<uint8_t> packed;
		if (floats) {
			zel::media::FloatImage made;
			const zel::media::FloatImage &deep = frame.deep(made);
			packed = floats == 32 ? zel::media::rawRgbaF32(deep) : zel::media::rawRgbaF16(deep);
			bytes = packed.data();
			size = packed.size();
		} else if (bytesPerPixel == 3) {
			packed.resize(size / 4 * 3);
			for (size_t i = 0, j = 0; i + 3 < size; i += 4, j += 3) {
				packed[j] = bytes[i];
				packed[j + 1] = bytes[i + 1];
				packed[j + 2] = bytes[i + 2];
			}
			bytes = packed.data();
			size = packed.size();
		}
		while (size) {
			// Into a pipe, as much as there is room for, without waiting for more: a write then
			// never blocks, and a reader that stops reading cannot hold this thread past Ctrl-C.
			if (waitsForReader && writesWithoutWaiting) {
				iovec part{const_cast<uint8_t *>(bytes), size};
				ssize_t written = pwritev2(STDOUT_FILENO, &part, 1, -1, RWF_NOWAIT);
				if (written > 0) {
					bytes += written;
					size -= size_t(written);
					continue;
				}
				if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
					waitForRoom();
					continue;
				}
				if (written == 0 || errno != EOPNOTSUPP)
					throw failure(written < 0 ? errno : ENOSPC);
				writesWithoutWaiting = false;
			}
			// Where that is not to be had (a socket), a page at a time, each once there is room
			// for it.
			size_t chunk = size;
			if (waitsForReader) {
				if (!waitForRoom())
					continue;
				chunk = std::min(size, size_t(PIPE_BUF));
			}
			ssize_t written = ::write(STDOUT_FILENO, bytes, chunk);
			if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
				throwIfInterrupted();
				continue;
			}
			if (written <= 0)
				throw failure(written < 0 ? errno : ENOSPC);
			bytes += written;
			size -= size_t(written);
		}
		++framesWritten;
	}

private:
	// Until standard output can take more (true), a signal (false), or Ctrl-C (throws).
	bool waitForRoom()
	{
		pollfd items[2] = {{STDOUT_FILENO, POLLOUT, 0}, {interruptFd(), POLLIN, 0}};
		if (poll(items, 2, -1) < 0 && errno != EINTR)
			throw failure(errno);
		throwIfInterrupted();
		return items[0].revents != 0;
	}

	RunnerError failure(int error) const
	{
		std::string done = std::to_string(framesWritten) + (framesWritten == 1 ? " frame" : " frames");
		if (error == EPIPE)
			return RunnerError(RunnerError::Kind::file, "Standard output was closed (its reader went away) after " + done);
		return RunnerError(RunnerError::Kind::file, "Cannot write frames to standard output after " + done + ": "
			+ std::strerror(error));
	}

	int bytesPerPixel;
	int floats;  // 32 or 16: float frames; 0: bytes
	bool waitsForReader = true;
	bool writesWithoutWaiting = true;  // until the output says it cannot (RWF_NOWAIT)
	long framesWritten = 0;
};

}  // namespace zel::run
