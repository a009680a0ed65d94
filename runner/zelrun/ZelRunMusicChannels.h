// runner/zelrun/ZelRunMusicChannels.h: the channels that read a track (music, streamed music,
// the microphone; --channelN-audio): at frame n each is the 512×2 texture a browser's analyser
// gives for the track at n / fps (runner/audio/ZelAudioAnalyser.h: row 0 the spectrum, row 1
// the waveform), sent as a picture whose first channel the pass reads, with the track's time
// as the channel's iChannelTime. The smoothing over frames is replayed from frame 0, so frame n
// is the same bytes however a run is split. The next frame's textures are computed on a
// worker thread while this one renders, so the analysis costs the frame nothing it waits for.
#pragma once

#include "base/ZelShadertoyInputs.h"
#include "runner/ZelRunnerJson.h"
#include "runner/audio/ZelAudioAnalyser.h"
#include "runner/audio/ZelSoundBlocks.h"
#include "runner/session/ZelRenderSession.h"
#include "runner/zelrun/ZelRun.h"

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel::run {

class MusicChannels {
public:
	// Decodes each channel's track (at 44.1 kHz, the site's rate) before anything renders.
	// Throws RunnerError (input) naming the channel for a track that does not decode, (usage) for
	// a channel given both a video and a track.
	MusicChannels(const ProgramInputs &program, const ChannelVideoFiles &videos, double fps)
	{
		for (const ProgramInputs::AudioChannel &given : program.audioChannels) {
			if (given.readByImage && !videos.file[given.channel].empty())
				throw usageError("--channel" + std::to_string(given.channel) + "-video and a track (--channel"
					+ std::to_string(given.channel) + "-audio) both set iChannel" + std::to_string(given.channel)
					+ ": give one");
			DecodedAudio track{zel::soundSiteRate, 1, {}};
			if (!given.file.empty())
				try {
					track = zel::decodeAudioFile(given.file, zel::soundSiteRate, 2);
				} catch (const zel::AudioError &error) {
					throw RunnerError(RunnerError::Kind::input, given.where + ": " + error.what());
				}
			Channel channel;
			channel.input = given.pictureInput;
			channel.number = given.channel;
			channel.microphone = given.microphone;
			channel.music = std::make_unique<zel::MusicChannel>(std::move(track), fps,
				given.loop ? zel::TrackEnd::loop : zel::TrackEnd::stop);
			channel.picture.width = zel::audioTextureWidth;
			channel.picture.height = 2;
			channel.picture.rgba.assign(size_t(zel::audioTextureBytes) * 4, 255);
			channels.push_back(std::move(channel));
		}
	}

	~MusicChannels()
	{
		if (ahead.valid())
			ahead.wait();
	}

	bool empty() const { return channels.empty(); }

	// The published inputs the frames change, for the session to check up front.
	std::vector<std::string> inputs() const
	{
		std::vector<std::string> names;
		for (const Channel &channel : channels) {
			names.push_back(channel.input);
			names.emplace_back(shadertoy::inputs::channelTime[channel.number]);
		}
		return names;
	}

	// Frame `frame`'s pictures and times, added to `frameInputs`; the pictures are valid until
	// the next call.
	void at(long frame, FrameInputs &frameInputs)
	{
		Computed computed;
		if (ahead.valid()) {
			// The worker is done with the channels once its frame is taken, the right one or not.
			Computed guessed = ahead.get();
			computed = guessed.frame == frame ? std::move(guessed) : compute(frame);
		} else
			computed = compute(frame);
		for (size_t i = 0; i < channels.size(); ++i) {
			Channel &channel = channels[i];
			// Row 0 (the spectrum) first in the picture: read unflipped, it is the row at v = 0.25.
			uint8_t *rgba = channel.picture.rgba.data();
			for (int n = 0; n < zel::audioTextureBytes; ++n)
				rgba[4 * n] = rgba[4 * n + 1] = rgba[4 * n + 2] = computed.textures[i][size_t(n)];
			frameInputs.pictures.emplace_back(channel.input, &channel.picture);
			frameInputs.changed.emplace_back(shadertoy::inputs::channelTime[channel.number], jsonNumber(computed.times[i]));
		}
		ahead = std::async(std::launch::async, [this, frame] { return compute(frame + 1); });
	}

private:
	struct Channel {
		std::string input;
		int number = 0;
		bool microphone = false;
		std::unique_ptr<zel::MusicChannel> music;
		zel::RunnerImage picture;
	};
	struct Computed {
		long frame = -1;
		std::vector<zel::AudioTexture> textures;
		std::vector<double> times;
	};

	Computed compute(long frame)
	{
		Computed made;
		made.frame = frame;
		for (Channel &channel : channels) {
			made.textures.push_back(channel.music->texture(frame));
			made.times.push_back(channel.microphone ? 0 : channel.music->channelTime(frame));
		}
		return made;
	}

	std::vector<Channel> channels;
	std::future<Computed> ahead;
};

}  // namespace zel::run
