// runner/audio/ZelAudioWrite.cc: WAV through libsndfile's virtual I/O into memory, then the
// runner's output file; raw samples straight to a descriptor.
#include "runner/audio/ZelAudioWrite.h"

#include "runner/ZelRunnerFile.h"

#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zel {

namespace {

// A growing in-memory file: libsndfile seeks back to finish the header.
struct MemoryFile {
	std::string bytes;
	// May lie past the end of bytes after a seek: a read there gets 0 bytes, and a write has
	// resize fill the gap with zeros.
	sf_count_t at = 0;
};

sf_count_t memoryLength(void *user) { return sf_count_t(static_cast<MemoryFile *>(user)->bytes.size()); }

sf_count_t memorySeek(sf_count_t offset, int whence, void *user)
{
	auto *file = static_cast<MemoryFile *>(user);
	// Any whence other than SEEK_SET and SEEK_CUR counts from the end. A target before byte 0
	// returns -1 and leaves the position as it was.
	sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->at : sf_count_t(file->bytes.size());
	if (base + offset < 0)
		return -1;
	file->at = base + offset;
	return file->at;
}

sf_count_t memoryRead(void *buffer, sf_count_t count, void *user)
{
	auto *file = static_cast<MemoryFile *>(user);
	// The max keeps the count from going negative when the position is past the end; the position
	// then stays put.
	sf_count_t available = std::max<sf_count_t>(0, sf_count_t(file->bytes.size()) - file->at);
	sf_count_t got = std::min(count, available);
	if (got > 0)
		std::memcpy(buffer, file->bytes.data() + file->at, size_t(got));
	file->at += got;
	return got;
}

sf_count_t memoryWrite(const void *buffer, sf_count_t count, void *user)
{
	auto *file = static_cast<MemoryFile *>(user);
	size_t end = size_t(file->at + count);
	// Grows only when the write passes the end, so finishing the header overwrites in place: 44
	// bytes at position 0 of a 1000-byte file give end = 44, and the size stays 1000.
	if (end > file->bytes.size())
		file->bytes.resize(end);
	std::memcpy(file->bytes.data() + file->at, buffer, size_t(count));
	file->at += count;
	return count;
}

sf_count_t memoryTell(void *user) { return static_cast<MemoryFile *>(user)->at; }

template <typename Sample>
std::string encode(int rate, int channels, const Sample *samples, size_t frames, int subtype)
{
	if (rate < minimumAudioRate || rate > maximumAudioRate)
		throw AudioError("the sample rate " + std::to_string(rate) + " is outside " + std::to_string(minimumAudioRate)
			+ " to " + std::to_string(maximumAudioRate));
	if (channels < 1 || channels > 8)
		throw AudioError("a WAV file here has 1 to 8 channels, not " + std::to_string(channels));
	// The RIFF sizes are 32-bit.
	if (double(frames) * channels * sizeof(Sample) > 4.0e9)
		throw AudioError("the sound is too long for a WAV file (4 GB at most)");
	SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
	MemoryFile file;
	SF_INFO info{};
	info.samplerate = rate;
	info.channels = channels;
	info.format = SF_FORMAT_WAV | subtype;
	// &file comes back as `user` in each callback, so it has to outlive the handle.
	SNDFILE *out = sf_open_virtual(&io, SFM_WRITE, &info, &file);
	if (!out)
		throw AudioError(std::string("the WAV file cannot be made: ") + sf_strerror(nullptr));
	sf_count_t written;
	// The writef calls count frames, not single values, so `written` compares directly with
	// `frames`.
	if constexpr (std::is_same_v<Sample, int16_t>)
		written = sf_writef_short(out, samples, sf_count_t(frames));
	else
		written = sf_writef_float(out, samples, sf_count_t(frames));
	// The message is copied while the handle is still open, since sf_strerror needs it; an empty
	// string stands for success.
	std::string error = written == sf_count_t(frames) ? "" : sf_strerror(out);
	// Closing finishes the header, so the bytes are complete only after this. It comes before the
	// throw so that a failed write also frees the handle.
	sf_close(out);
	if (!error.empty())
		throw AudioError("the WAV file cannot be made: " + error);
	// A member of a local is not moved on return by itself; without std::move the whole file would
	// be copied.
	return std::move(file.bytes);
}

void write(const std::string &path, const std::string &bytes)
{
	// The commit comes last: if the write throws, it is not reached.
	OutputFile file(path);
	file.write(bytes.data(), bytes.size());
	file.commit();
}

void writeAll(int fd, const void *data, size_t size)
{
	const char *bytes = static_cast<const char *>(data);
	while (size > 0) {
		// The :: is needed because this namespace's own write(path, bytes) hides the system call.
		ssize_t done = ::write(fd, bytes, size);
		// An interrupted call wrote nothing, so the same range is tried again.
		if (done < 0 && errno == EINTR)
			continue;
		// A return of 0 sets no errno, so EIO stands in for it; going round again could loop
		// forever.
		if (done <= 0)
			throw AudioError(std::string("the samples cannot be written: ") + std::strerror(done < 0 ? errno : EIO));
		bytes += done;
		size -= size_t(done);
	}
}

}  // namespace

std::string encodeWav(int rate, int channels, const int16_t *samples, size_t frames)
{
	return encode(rate, channels, samples, frames, SF_FORMAT_PCM_16);
}

std::string encodeWav(int rate, int channels, const float *samples, size_t frames)
{
	return encode(rate, channels, samples, frames, SF_FORMAT_FLOAT);
}

void writeWav(const std::string &path, int rate, int channels, const int16_t *samples, size_t frames)
{
	// The encoding runs before write opens the output, so a bad rate or channel count throws with
	// `path` untouched.
	write(path, encodeWav(rate, channels, samples, frames));
}

void writeWav(const std::string &path, int rate, int channels, const float *samples, size_t frames)
{
	write(path, encodeWav(rate, channels, samples, frames));
}

// x86-64 is little-endian, the raw format's order, so the samples go out as they are in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "raw samples are written in memory order");

void writeRawSamples(int fd, const int16_t *samples, size_t count)
{
	// `count` is in values, not frames: 3 stereo frames are count 6, here 12 bytes.
	writeAll(fd, samples, count * sizeof *samples);
}

void writeRawSamples(int fd, const float *samples, size_t count)
{
	writeAll(fd, samples, count * sizeof *samples);
}

}  // namespace zel
