// runner/media/ZelVideoReader.cc: demuxing, decoding and converting a video's frames on a
// thread of their own, through FFmpeg's libraries.
#include "runner/media/ZelVideoReader.h"

#include "runner/ZelRunnerError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace zel::media {

namespace {

RunnerError fileError(const std::string &message)
{
	return RunnerError(RunnerError::Kind::file, message);
}

std::string avError(int code)
{
	char text[AV_ERROR_MAX_STRING_SIZE] = {};
	av_strerror(code, text, sizeof text);
	return text;
}

// A video longer than this many frames (about 7.7 days at 25 a second) is refused: its index
// alone would take more than 128 MiB.
constexpr size_t mostFrames = size_t(1) << 24;
// A time asked for this many frames past the last one decoded seeks instead of decoding its
// way there: about two seconds of a usual video, under a usual distance between key frames.
constexpr int64_t farAhead = 60;

struct FormatCloser {
	void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct CodecCloser {
	void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
	void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
	void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

// The yuvj formats are the plain ones at full range, which swscale wants said its own way.
AVPixelFormat withoutJpegRange(AVPixelFormat format, bool &fullRange)
{
	switch (format) {
	case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
	case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
	case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
	case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
	case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
	default: return format;
	}
}

}  // namespace

struct VideoReader::State {
	std::unique_ptr<AVFormatContext, FormatCloser> format;
	std::unique_ptr<AVCodecContext, CodecCloser> decoder;
	SwsContext *scaler = nullptr;
	int scalerWidth = 0, scalerHeight = 0;
	AVPixelFormat scalerFormat = AV_PIX_FMT_NONE;
	int conversionThreads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
	int streamIndex = -1;
	AVRational timeBase{1, 1};
	std::vector<int64_t> presentations;  // sorted, in the stream's time base
	int64_t start = 0, loopLength = 1;
	VideoInfo info;

	// Shared with the decoding thread, under `lock`.
	std::mutex lock;
	std::condition_variable roomOrSeek, framesReady;
	struct Decoded {
		int64_t number = 0;
		RunnerImage image;
	};
	std::deque<Decoded> queue;
	std::vector<RunnerImage> spare;  // buffers to decode into again
	uint64_t generation = 0;         // raised by each seek
	int64_t seekTarget = 0;
	int64_t wanted = 0;              // frames before it need no converting
	bool stopping = false;
	std::string error;
	uint64_t decodedCount = 0, seekCount = 0;
	std::thread worker;

	// The caller's side.
	RunnerImage current;
	int64_t currentNumber = -1;  // the frame `current` holds
	int64_t lastAsked = -1;      // the frame number last asked for, which `current` answers
	int64_t highestKnown = -1;  // the furthest frame the thread was asked for or sent

	~State()
	{
		if (worker.joinable()) {
			{
				std::lock_guard<std::mutex> guard(lock);
				stopping = true;
			}
			roomOrSeek.notify_all();
			worker.join();
		}
		sws_freeContext(scaler);
	}

	void open(const std::string &path);
	void readIndex();
	void decodeLoop();
	void convert(const AVFrame *frame, RunnerImage &into);
	int64_t indexOf(int64_t presentation) const
	{
		auto after = std::upper_bound(presentations.begin(), presentations.end(), presentation);
		return after == presentations.begin() ? 0 : int64_t(after - presentations.begin()) - 1;
	}
	int64_t ticksAt(MediaTime time) const;
};

void VideoReader::State::open(const std::string &path)
{
	// The libraries' own log would say on standard error what the error thrown says again,
	// in their words: the thrown one is the message.
	static std::once_flag quiet;
	std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
	// Only a regular file: a pipe or a device named by someone else would hang the open or
	// the index's read.
	struct stat status;
	if (stat(path.c_str(), &status) != 0)
		throw fileError(std::string("cannot be read: ") + std::strerror(errno));
	if (!S_ISREG(status.st_mode))
		throw fileError("is not a regular file");
	// The file protocol alone: a playlist or a concatenation list inside a file would
	// otherwise open other files, or the network, on the file's say.
	AVDictionary *options = nullptr;
	av_dict_set(&options, "protocol_whitelist", "file", 0);
	AVFormatContext *opened = nullptr;
	int result = avformat_open_input(&opened, ("file:" + path).c_str(), nullptr, &options);
	av_dict_free(&options);
	if (result < 0)
		throw fileError("is not a video that can be read (" + avError(result) + ")");
	format.reset(opened);
	if ((result = avformat_find_stream_info(opened, nullptr)) < 0)
		throw fileError("is not a video that can be read (" + avError(result) + ")");

	for (unsigned i = 0; i < opened->nb_streams; ++i) {
		const AVStream *stream = opened->streams[i];
		if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
			info.hasAudio = true;
		// A cover picture is a video stream of one frame: not the video.
		if (streamIndex < 0 && stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO
			&& !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
			streamIndex = int(i);
	}
	if (streamIndex < 0)
		throw fileError("has no video stream");
	AVStream *stream = opened->streams[streamIndex];
	for (unsigned i = 0; i < opened->nb_streams; ++i)
		if (int(i) != streamIndex)
			opened->streams[i]->discard = AVDISCARD_ALL;
	timeBase = stream->time_base;
	if (timeBase.num <= 0 || timeBase.den <= 0)
		throw fileError("has a video stream without a time base");

	const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
	// VP9 with alpha (in WebM) carries the alpha as a second stream beside each frame, which
	// FFmpeg's own VP9 decoder passes over and libvpx's decodes.
	const AVDictionaryEntry *alphaMode = av_dict_get(stream->metadata, "alpha_mode", nullptr, 0);
	if (stream->codecpar->codec_id == AV_CODEC_ID_VP9 && alphaMode && std::string(alphaMode->value) == "1")
		if (const AVCodec *withAlpha = avcodec_find_decoder_by_name("libvpx-vp9"))
			codec = withAlpha;
	if (!codec)
		throw fileError(std::string("has a video stream in ") + avcodec_get_name(stream->codecpar->codec_id)
			+ ", which no decoder here reads");
	info.codec = codec->name;
	decoder.reset(avcodec_alloc_context3(codec));
	if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
		throw fileError("cannot be decoded (out of memory)");
	// Frame and slice threads give the same pixels as one thread, in the same order.
	decoder->thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
	decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
	decoder->pkt_timebase = timeBase;
	if ((result = avcodec_open2(decoder.get(), codec, nullptr)) < 0)
		throw fileError(std::string("has a video stream that cannot be decoded (") + avError(result) + ")");

	int width = stream->codecpar->width, height = stream->codecpar->height;
	if (width <= 0 || height <= 0)
		throw fileError("has a video stream without a size");
	if (uint32_t(width) > largestVideoSide || uint32_t(height) > largestVideoSide)
		throw fileError("is " + std::to_string(width) + "x" + std::to_string(height) + ", larger than "
			+ std::to_string(largestVideoSide) + " on a side");
	info.width = uint32_t(width);
	info.height = uint32_t(height);
	AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
		: stream->r_frame_rate;
	if (rate.num > 0 && rate.den > 0) {
		info.frameRateNumerator = rate.num;
		info.frameRateDenominator = rate.den;
	}
	readIndex();
	if (info.frameRateNumerator == 0) {
		// No rate stated: the average of the index.
		info.frameRateNumerator = int32_t(std::min<int64_t>(presentations.size(), INT32_MAX));
		info.frameRateDenominator = 1;
		if (info.duration > 0)
			av_reduce(&info.frameRateNumerator, &info.frameRateDenominator, int64_t(presentations.size()) * 1000,
				int64_t(std::llround(info.duration * 1000)), INT32_MAX);
	}
}

// Every video packet's presentation time, from the container alone: the frame numbers, the
// count and the loop's length are then exact rather than estimated from a stated duration.
void VideoReader::State::readIndex()
{
	std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
	if (!packet)
		throw fileError("cannot be read (out of memory)");
	int64_t end = INT64_MIN;
	int64_t lastDuration = 0;
	for (;;) {
		int result = av_read_frame(format.get(), packet.get());
		if (result == AVERROR_EOF)
			break;
		if (result < 0)
			throw fileError("is damaged or truncated (" + avError(result) + ")");
		if (packet->stream_index == streamIndex) {
			if (packet->flags & AV_PKT_FLAG_CORRUPT) {
				av_packet_unref(packet.get());
				throw fileError("is damaged or truncated (frame " + std::to_string(presentations.size())
					+ " is incomplete)");
			}
			int64_t presentation = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
			if (presentation == AV_NOPTS_VALUE) {
				av_packet_unref(packet.get());
				throw fileError("has video frames without timestamps (a bare stream?): put it in a container first,"
					" for example with ffmpeg -i IN -c copy OUT.mkv");
			}
			if (presentations.size() >= mostFrames) {
				av_packet_unref(packet.get());
				throw fileError("has more than " + std::to_string(mostFrames) + " frames");
			}
			presentations.push_back(presentation);
			lastDuration = packet->duration;
			end = std::max(end, presentation + std::max<int64_t>(packet->duration, 0));
		}
		av_packet_unref(packet.get());
	}
	if (presentations.empty())
		throw fileError("has a video stream without frames");
	std::sort(presentations.begin(), presentations.end());
	presentations.erase(std::unique(presentations.begin(), presentations.end()), presentations.end());
	start = presentations.front();
	if (end <= presentations.back() || lastDuration <= 0) {
		// The last frame's length unstated: one frame period, from the stated rate or else the
		// gap before it.
		int64_t period = 0;
		if (info.frameRateNumerator > 0)
			period = av_rescale_q(1, AVRational{info.frameRateDenominator, info.frameRateNumerator}, timeBase);
		if (period <= 0 && presentations.size() > 1)
			period = presentations.back() - presentations[presentations.size() - 2];
		end = std::max(end, presentations.back() + std::max<int64_t>(period, 1));
	}
	loopLength = end - start;
	info.frameCount = int64_t(presentations.size());
	info.duration = double(loopLength) * timeBase.num / timeBase.den;
}

void VideoReader::State::convert(const AVFrame *frame, RunnerImage &into)
{
	bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
	AVPixelFormat source = withoutJpegRange(AVPixelFormat(frame->format), fullRange);
	if (!scaler || frame->width != scalerWidth || frame->height != scalerHeight || source != scalerFormat) {
		sws_freeContext(scaler);
		scaler = sws_alloc_context();
		scalerWidth = frame->width;
		scalerHeight = frame->height;
		scalerFormat = source;
		// Accurately rounded and bit-exact: the same bytes from the plain C code as from
		// every processor's own vector code (which rounds differently without both), so a
		// sequence split across machines matches. That takes swscale's generic path, about
		// 9 ms for a 1920x1080 frame on one thread: its rows are shared among threads, which
		// give the same bytes as one.
		if (!scaler || av_opt_set_int(scaler, "srcw", frame->width, 0) < 0
			|| av_opt_set_int(scaler, "srch", frame->height, 0) < 0
			|| av_opt_set_int(scaler, "src_format", source, 0) < 0
			|| av_opt_set_int(scaler, "dstw", info.width, 0) < 0 || av_opt_set_int(scaler, "dsth", info.height, 0) < 0
			|| av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_RGBA, 0) < 0
			|| av_opt_set_int(scaler, "sws_flags", SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT, 0) < 0
			|| av_opt_set_int(scaler, "threads", conversionThreads, 0) < 0
			|| sws_init_context(scaler, nullptr, nullptr) < 0) {
			sws_freeContext(scaler);
			scaler = nullptr;
			throw fileError(std::string("has frames in ")
				+ (av_get_pix_fmt_name(source) ? av_get_pix_fmt_name(source) : "an unknown format")
				+ ", which cannot be converted to RGBA");
		}
	}
	const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(source);
	if (descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB)) {
		// A stream that does not say its matrix: BT.709 from HD up, BT.601 below, as players do.
		int space = frame->colorspace;
		if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RESERVED)
			space = info.height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
		sws_setColorspaceDetails(scaler, sws_getCoefficients(space), fullRange ? 1 : 0,
			sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
	}
	into.width = info.width;
	into.height = info.height;
	into.rgba.resize(size_t(info.width) * info.height * 4);
	// The scaler writes into a frame: one that wraps the image's own buffer.
	std::unique_ptr<AVFrame, FrameFreer> target(av_frame_alloc());
	if (!target)
		throw std::bad_alloc();
	target->format = AV_PIX_FMT_RGBA;
	target->width = int(info.width);
	target->height = int(info.height);
	target->buf[0] = av_buffer_create(into.rgba.data(), into.rgba.size(), [](void *, uint8_t *) {}, nullptr, 0);
	if (!target->buf[0])
		throw std::bad_alloc();
	target->data[0] = into.rgba.data();
	target->linesize[0] = int(info.width * 4);
	// The source's colour fields would override the details set above.
	std::unique_ptr<AVFrame, FrameFreer> plain(av_frame_clone(frame));
	if (!plain)
		throw std::bad_alloc();
	plain->format = source;
	int result = sws_scale_frame(scaler, target.get(), plain.get());
	if (result < 0)
		throw fileError("has a frame that cannot be converted to RGBA (" + avError(result) + ")");
	if (!descriptor || !(descriptor->flags & AV_PIX_FMT_FLAG_ALPHA))
		for (size_t i = 3; i < into.rgba.size(); i += 4)
			into.rgba[i] = 255;
}

// The decoding thread: frames in presentation order, numbered over the loops, each converted
// once the caller may want it, into a queue of at most framesDecodedAhead.
void VideoReader::State::decodeLoop()
{
	std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
	std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
	uint64_t myGeneration = ~uint64_t(0);
	int64_t loop = 0, target = 0, previousIndex = -1;
	bool fromStart = false, firstAfterSeek = false;
	int64_t framesThisLoop = 0;
	const int64_t count = int64_t(presentations.size());
	auto fail = [&](const std::string &message) {
		std::lock_guard<std::mutex> guard(lock);
		error = message;
		framesReady.notify_all();
	};
	auto seekTo = [&](int64_t presentation) {
		int result = av_seek_frame(format.get(), streamIndex, presentation, AVSEEK_FLAG_BACKWARD);
		if (result < 0 && presentation != start)
			result = av_seek_frame(format.get(), streamIndex, start, AVSEEK_FLAG_BACKWARD);
		avcodec_flush_buffers(decoder.get());
		previousIndex = -1;
		return result;
	};
	try {
		for (;;) {
			{
				std::lock_guard<std::mutex> guard(lock);
				if (stopping)
					return;
				if (generation != myGeneration) {
					myGeneration = generation;
					target = seekTarget;
					fromStart = false;
					loop = target / count;
					int result = seekTo(presentations[size_t(target % count)]);
					if (result < 0)
						throw fileError("cannot be sought (" + avError(result) + ")");
					firstAfterSeek = true;
					framesThisLoop = 0;
				}
			}
			int result = avcodec_receive_frame(decoder.get(), frame.get());
			if (result == AVERROR(EAGAIN)) {
				result = av_read_frame(format.get(), packet.get());
				if (result == AVERROR_EOF) {
					avcodec_send_packet(decoder.get(), nullptr);
					continue;
				}
				if (result < 0)
					throw fileError("is damaged or truncated (" + avError(result) + ")");
				if (packet->stream_index == streamIndex)
					result = avcodec_send_packet(decoder.get(), packet.get());
				av_packet_unref(packet.get());
				if (result < 0 && result != AVERROR(EAGAIN))
					throw fileError("has a frame that cannot be decoded (" + avError(result) + ")");
				continue;
			}
			if (result == AVERROR_EOF) {
				if (framesThisLoop == 0 && !firstAfterSeek)
					throw fileError("has no frame that decodes");
				// The end of the video: on to the next loop from its first frame.
				++loop;
				framesThisLoop = 0;
				firstAfterSeek = false;
				if ((result = seekTo(start)) < 0)
					throw fileError("cannot be sought back to its start (" + avError(result) + ")");
				continue;
			}
			if (result < 0)
				throw fileError("has a frame that cannot be decoded (" + avError(result) + ")");
			int64_t presentation = frame->best_effort_timestamp;
			int64_t index = presentation == AV_NOPTS_VALUE ? previousIndex + 1 : indexOf(presentation);
			index = std::min(index, count - 1);
			if (firstAfterSeek) {
				firstAfterSeek = false;
				// A container that seeks past the frame asked for: decode from the start instead.
				if (index > target % count && !fromStart) {
					fromStart = true;
					if ((result = seekTo(start)) < 0)
						throw fileError("cannot be sought (" + avError(result) + ")");
					firstAfterSeek = false;
					av_frame_unref(frame.get());
					continue;
				}
			}
			// A frame numbered below the one before it (a decoder that lags a seek) belongs to
			// no loop of ours.
			if (index <= previousIndex) {
				av_frame_unref(frame.get());
				continue;
			}
			previousIndex = index;
			++framesThisLoop;
			int64_t number = loop * count + index;
			RunnerImage image;
			{
				std::lock_guard<std::mutex> guard(lock);
				++decodedCount;
				if (generation != myGeneration || number < std::max(target, wanted)) {
					av_frame_unref(frame.get());
					continue;
				}
				if (!spare.empty()) {
					image = std::move(spare.back());
					spare.pop_back();
				}
			}
			convert(frame.get(), image);
			av_frame_unref(frame.get());
			std::unique_lock<std::mutex> guard(lock);
			roomOrSeek.wait(guard, [&] {
				return stopping || generation != myGeneration || queue.size() < framesDecodedAhead;
			});
			if (stopping)
				return;
			if (generation != myGeneration) {
				spare.push_back(std::move(image));
				continue;
			}
			queue.push_back({number, std::move(image)});
			framesReady.notify_all();
		}
	} catch (const RunnerError &failure) {
		fail(failure.what());
	} catch (const std::bad_alloc &) {
		fail("cannot be decoded (out of memory)");
	}
}

int64_t VideoReader::State::ticksAt(MediaTime time) const
{
	if (time.denominator <= 0 || time.numerator <= 0)
		return 0;
	// seconds × den / num of the time base, rounded down: the frame shown at the instant.
	return av_rescale_rnd(time.numerator, timeBase.den, time.denominator * timeBase.num, AV_ROUND_DOWN);
}

VideoReader::VideoReader(const std::string &path) : state(std::make_unique<State>())
{
	state->open(path);
	state->worker = std::thread([s = state.get()] { s->decodeLoop(); });
}

VideoReader::~VideoReader() = default;

const VideoInfo &VideoReader::info() const
{
	return state->info;
}

int64_t VideoReader::frameNumberAt(MediaTime time) const
{
	int64_t ticks = state->ticksAt(time);
	int64_t loop = ticks / state->loopLength;
	int64_t within = ticks % state->loopLength;
	return loop * int64_t(state->presentations.size()) + state->indexOf(state->start + within);
}

double VideoReader::channelTimeAt(MediaTime time) const
{
	if (time.denominator <= 0 || time.numerator <= 0)
		return 0;
	// The time itself less the loops before it: continuous, as the player's clock is, not
	// stepped at the frames.
	int64_t loops = state->ticksAt(time) / state->loopLength;
	double seconds = double(time.numerator) / double(time.denominator)
		- double(loops) * double(state->loopLength) * state->timeBase.num / state->timeBase.den;
	return std::max(seconds, 0.0);
}

const RunnerImage &VideoReader::frameAt(double seconds)
{
	if (!std::isfinite(seconds) || seconds <= 0)
		return frameAt(MediaTime{0, 1});
	// In the stream's own ticks, where a tick within a ten-thousandth of a whole one is that
	// one: n / rate computed in floating point lands just below a frame's time as often as
	// just above it.
	const AVRational base = state->timeBase;
	double ticks = seconds * base.den / base.num;
	if (ticks >= double(INT64_MAX / 4) / base.num)
		throw fileError("cannot show a time of " + std::to_string(seconds) + " s");
	double whole = std::round(ticks);
	int64_t exact = std::fabs(ticks - whole) < 1e-4 ? int64_t(whole) : int64_t(std::floor(ticks));
	return frameAt(MediaTime{exact * base.num, base.den});
}

const RunnerImage &VideoReader::frameAt(MediaTime time)
{
	State &s = *state;
	int64_t number = frameNumberAt(time);
	if (number == s.lastAsked || (s.currentNumber >= 0 && number == s.currentNumber))
		return s.current;
	std::unique_lock<std::mutex> guard(s.lock);
	if (!s.error.empty())
		throw fileError(s.error);
	s.wanted = number;
	bool backwards = number < s.currentNumber || (!s.queue.empty() && number < s.queue.front().number);
	if (backwards || number > s.highestKnown + farAhead) {
		for (auto &decoded : s.queue)
			s.spare.push_back(std::move(decoded.image));
		s.queue.clear();
		++s.generation;
		++s.seekCount;
		s.seekTarget = number;
		s.currentNumber = -1;
		s.roomOrSeek.notify_all();
	}
	s.highestKnown = std::max(s.highestKnown, number);
	for (;;) {
		s.framesReady.wait(guard, [&] { return !s.queue.empty() || !s.error.empty(); });
		if (s.queue.empty())
			throw fileError(s.error);
		// The last frame at or before the one asked for. A frame the decoder never gave is
		// stood in for by the one before it, or after a seek by the first that came.
		if (s.queue.front().number > number && s.currentNumber >= 0)
			break;
		if (!s.current.rgba.empty())
			s.spare.push_back(std::move(s.current));
		s.current = std::move(s.queue.front().image);
		s.currentNumber = s.queue.front().number;
		s.queue.pop_front();
		s.roomOrSeek.notify_all();
		if (s.currentNumber >= number)
			break;
	}
	s.lastAsked = number;
	return s.current;
}

uint64_t VideoReader::framesDecoded() const
{
	std::lock_guard<std::mutex> guard(state->lock);
	return state->decodedCount;
}

uint64_t VideoReader::seeks() const
{
	std::lock_guard<std::mutex> guard(state->lock);
	return state->seekCount;
}

}  // namespace zel::media
