// runner/audio/ZelAudioDecode.cc: decoding through the system's FFmpeg libraries, fed from a
// descriptor this file opens itself.
#include "runner/audio/ZelAudioDecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace zel {

namespace {

std::string avError(int code)
{
	char text[AV_ERROR_MAX_STRING_SIZE] = {};
	av_strerror(code, text, sizeof text);
	return text;
}

// The libraries print their own complaints about damaged input to stderr; our messages say
// what matters, once, naming the file.
void quietLibraries()
{
	static std::once_flag once;
	std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct Descriptor {
	int fd = -1;
	~Descriptor()
	{
		if (fd >= 0)
			close(fd);
	}
};

int readPacket(void *opaque, uint8_t *buffer, int size)
{
	int fd = *static_cast<int *>(opaque);
	for (;;) {
		ssize_t got = read(fd, buffer, size_t(size));
		if (got > 0)
			return int(got);
		if (got == 0)
			return AVERROR_EOF;
		if (errno != EINTR)
			return AVERROR(errno);
	}
}

int64_t seekTo(void *opaque, int64_t offset, int whence)
{
	int fd = *static_cast<int *>(opaque);
	if (whence & AVSEEK_SIZE) {
		struct stat status;
		return fstat(fd, &status) == 0 ? int64_t(status.st_size) : AVERROR(errno);
	}
	off_t at = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
	return at < 0 ? AVERROR(errno) : int64_t(at);
}

// Formats that name other files or addresses (playlists, concatenation lists) would open them
// through this hook: they get a refusal instead.
int refuseOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
	return AVERROR(EPERM);
}

struct Input {
	AVIOContext *io = nullptr;
	AVFormatContext *format = nullptr;
	AVCodecContext *codec = nullptr;
	SwrContext *resampler = nullptr;
	AVPacket *packet = nullptr;
	AVFrame *frame = nullptr;
	~Input()
	{
		av_frame_free(&frame);
		av_packet_free(&packet);
		swr_free(&resampler);
		avcodec_free_context(&codec);
		avformat_close_input(&format);
		if (io)
			av_freep(&io->buffer);
		avio_context_free(&io);
	}
};

}  // namespace

DecodedAudio decodeAudioFile(const std::string &path, int rate, int channels, double maximumSeconds)
{
	if (rate < minimumAudioRate || rate > maximumAudioRate)
		throw AudioError("the sample rate " + std::to_string(rate) + " is outside " + std::to_string(minimumAudioRate)
			+ " to " + std::to_string(maximumAudioRate));
	if (channels != 1 && channels != 2)
		throw AudioError("an audio file decodes to 1 or 2 channels, not " + std::to_string(channels));
	quietLibraries();
	const std::string named = "the audio file " + path;

	// O_NONBLOCK so that a FIFO planted under the name cannot hold the open; the type check
	// below refuses it (and devices) before anything reads.
	Descriptor file;
	file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
	if (file.fd < 0)
		throw AudioError(named + " cannot be opened: " + std::strerror(errno));
	struct stat status;
	if (fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode))
		throw AudioError(named + " is not a regular file");
	fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);

	Input in;
	constexpr int ioBufferSize = 64 * 1024;
	auto *buffer = static_cast<uint8_t *>(av_malloc(ioBufferSize));
	if (!buffer || !(in.io = avio_alloc_context(buffer, ioBufferSize, 0, &file.fd, readPacket, nullptr, seekTo))) {
		av_free(buffer);
		throw AudioError(named + " cannot be read: out of memory");
	}
	in.format = avformat_alloc_context();
	if (!in.format)
		throw AudioError(named + " cannot be read: out of memory");
	in.format->pb = in.io;
	in.format->flags |= AVFMT_FLAG_CUSTOM_IO;
	in.format->io_open = refuseOpen;
	// The hook is not handed on to the inner readers some formats open (a concatenation list
	// opens each file it names with a reader of its own), but the protocol list is: with none
	// allowed, every such open fails. The file itself comes through our descriptor, no protocol.
	AVDictionary *options = nullptr;
	av_dict_set(&options, "protocol_whitelist", "none", 0);
	int opened = avformat_open_input(&in.format, nullptr, nullptr, &options);
	av_dict_free(&options);
	if (opened < 0)
		throw AudioError(named + " is not in an audio format this build reads (" + avError(opened) + ")");
	if (int code = avformat_find_stream_info(in.format, nullptr); code < 0)
		throw AudioError(named + " cannot be read (" + avError(code) + ")");
	const AVCodec *decoder = nullptr;
	int stream = av_find_best_stream(in.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
	if (stream < 0 || !decoder)
		throw AudioError(named + (stream == AVERROR_DECODER_NOT_FOUND ? " has an audio stream this build cannot decode"
																	: " has no audio stream"));
	in.codec = avcodec_alloc_context3(decoder);
	if (!in.codec || avcodec_parameters_to_context(in.codec, in.format->streams[stream]->codecpar) < 0)
		throw AudioError(named + " cannot be decoded: its stream parameters are unusable");
	if (int code = avcodec_open2(in.codec, decoder, nullptr); code < 0)
		throw AudioError(named + " cannot be decoded (" + avError(code) + ")");
	if (in.codec->sample_rate <= 0 || in.codec->ch_layout.nb_channels <= 0)
		throw AudioError(named + " names no sample rate or channels");

	AVChannelLayout outLayout;
	av_channel_layout_default(&outLayout, channels);
	AVChannelLayout inLayout;
	if (in.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
		av_channel_layout_default(&inLayout, in.codec->ch_layout.nb_channels);
	else if (av_channel_layout_copy(&inLayout, &in.codec->ch_layout) < 0)
		throw AudioError(named + " cannot be decoded: out of memory");
	// The resampler keeps mono as mono and brings anything wider to stereo; the last step to the
	// channels asked for is ours: stereo to mono is the plain average, as WebAudio's down-mix has
	// it, and mono to stereo copies the channel (the resampler's own matrices would weigh both
	// by 1/sqrt(2)).
	const int sourceChannels = inLayout.nb_channels;
	AVChannelLayout mixLayout;
	av_channel_layout_default(&mixLayout, sourceChannels == 1 ? 1 : 2);
	int code = swr_alloc_set_opts2(&in.resampler, &mixLayout, AV_SAMPLE_FMT_FLT, rate, &inLayout,
		in.codec->sample_fmt, in.codec->sample_rate, 0, nullptr);
	av_channel_layout_uninit(&inLayout);
	if (code < 0 || (code = swr_init(in.resampler)) < 0)
		throw AudioError(named + " cannot be resampled (" + avError(code) + ")");
	const int mixChannels = mixLayout.nb_channels;

	in.packet = av_packet_alloc();
	in.frame = av_frame_alloc();
	if (!in.packet || !in.frame)
		throw AudioError(named + " cannot be decoded: out of memory");

	const double limit = std::min(maximumSeconds, 1e6);
	const int64_t maximumFrames = int64_t(std::ceil(limit * rate));
	std::vector<float> mixed;
	int64_t decodedFrames = 0;
	auto tooLong = [&] {
		return AudioError(named + " is longer than the " + std::to_string(int64_t(limit))
			+ " seconds a track may have here");
	};
	auto convert = [&](const uint8_t **data, int count) {
		int room = swr_get_out_samples(in.resampler, count);
		if (room < 0)
			throw AudioError(named + " cannot be resampled");
		size_t at = mixed.size();
		mixed.resize(at + size_t(room) * mixChannels);
		uint8_t *out = reinterpret_cast<uint8_t *>(mixed.data() + at);
		int got = swr_convert(in.resampler, &out, room, data, count);
		if (got < 0)
			throw AudioError(named + " cannot be resampled (" + avError(got) + ")");
		mixed.resize(at + size_t(got) * mixChannels);
		if (int64_t(mixed.size() / mixChannels) > maximumFrames)
			throw tooLong();
	};
	auto drain = [&] {
		for (;;) {
			int got = avcodec_receive_frame(in.codec, in.frame);
			if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
				return;
			if (got < 0)
				return;  // a damaged frame: skip it, as players do
			decodedFrames += in.frame->nb_samples;
			convert(const_cast<const uint8_t **>(in.frame->extended_data), in.frame->nb_samples);
			av_frame_unref(in.frame);
		}
	};
	for (;;) {
		int got = av_read_frame(in.format, in.packet);
		if (got == AVERROR_EOF)
			break;
		if (got < 0) {
			if (decodedFrames == 0)
				throw AudioError(named + " cannot be read (" + avError(got) + ")");
			break;  // a truncated file: keep what came before the damage
		}
		if (in.packet->stream_index == stream) {
			// A packet the decoder refuses is skipped; a stream of nothing but such packets
			// ends below as "no audio".
			avcodec_send_packet(in.codec, in.packet);
			drain();
		}
		av_packet_unref(in.packet);
	}
	avcodec_send_packet(in.codec, nullptr);
	drain();
	convert(nullptr, 0);
	if (decodedFrames == 0)
		throw AudioError(named + " holds no audio that can be decoded");

	DecodedAudio audio;
	audio.rate = rate;
	audio.channels = channels;
	if (mixChannels == channels) {
		audio.samples = std::move(mixed);
	} else if (channels == 1) {
		audio.samples.resize(mixed.size() / 2);
		for (size_t i = 0; i < audio.samples.size(); ++i)
			audio.samples[i] = 0.5f * (mixed[2 * i] + mixed[2 * i + 1]);
	} else {
		audio.samples.resize(mixed.size() * 2);
		for (size_t i = 0; i < mixed.size(); ++i)
			audio.samples[2 * i] = audio.samples[2 * i + 1] = mixed[i];
	}
	return audio;
}

}  // namespace zel
