// runner/zelrun/ZelRunVideoChannels.h: --channelN-video (a video file as a channel of a
// one-pass program) and the video and webcam channels of a --shadertoy program, read
// frame-exactly. At output frame n the channel shows the video's frame
// at time n / fps on the video's own clock, looping as the site loops it, decoded ahead on
// the reader's own thread; the same frame number gives the same picture however the run is
// split. Each frame's picture goes to the composition as a surface, as pictures do.
#pragma once

#include "base/ZelShadertoyInputs.h"
#include "runner/zelrun/ZelRun.h"
#include "runner/media/ZelVideoReader.h"
#include "runner/ZelRunnerJson.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zel::run {

class VideoChannels {
public:
	// Opens each video before anything renders. Throws RunnerError (usage) for a video channel
	// with a program of passes or with a picture on the same channel, (input) for a file that
	// is no video that can be read, naming the option.
	VideoChannels(const ChannelVideoFiles &files, const ProgramInputs &program)
	{
		for (int i = 0; i < 4; ++i) {
			if (files.file[i].empty())
				continue;
			std::string option = "--channel" + std::to_string(i) + "-video";
			if (!program.shadertoyFile.empty())
				throw usageError(option + " is for a one-pass program (--shader); a --shadertoy program names its "
					"own channels");
			if (!program.channels[i].file.empty())
				throw usageError(option + " and --channel" + std::to_string(i) + " both set iChannel"
					+ std::to_string(i) + ": give one");
			if (!program.channels[i].cube.empty() || !program.channels[i].volume.empty())
				throw usageError(option + " and --channel" + std::to_string(i) + (program.channels[i].cube.empty() ? "-volume" : "-cube")
					+ " both set iChannel" + std::to_string(i) + ": give one");
			open("channel" + std::to_string(i), i, files.file[i], option + " " + files.file[i], "--" + option.substr(2));
		}
	}

	// The --shadertoy program's video and webcam channels, once its inputs are prepared.
	// Throws RunnerError (input) for a file that is no video that can be read, naming the
	// channel.
	void addProgramVideos(const ProgramInputs &program)
	{
		for (const ProgramInputs::Video &video : program.videos)
			open(video.input, video.channel, video.file, video.where + " " + video.file, video.where);
	}

	bool empty() const { return readers.empty(); }

	// The video of channel `channel`, or none.
	const zel::media::VideoInfo *info(int channel) const
	{
		for (const Reader &reader : readers)
			if (reader.input == "channel" + std::to_string(channel))
				return &reader.video->info();
		return nullptr;
	}

	// Frames at the rate numerator / denominator a second (a video's own, such as
	// 30000/1001), so that frame n is at exactly n × denominator / numerator seconds.
	void useRate(int64_t numerator, int64_t denominator)
	{
		rateNumerator = numerator;
		rateDenominator = denominator;
	}

	// Each channel's picture at output frame `frame` (time `time`), valid until the next call.
	// The time is exact where the rate is a whole number of frames a second.
	std::vector<std::pair<std::string, const zel::RunnerImage *>> picturesAt(long frame, double time, double fps)
	{
		std::vector<std::pair<std::string, const zel::RunnerImage *>> pictures;
		bool exact = time == double(frame) / fps;
		zel::media::MediaTime at{frame, int64_t(fps)};
		if (rateNumerator > 0)
			at = {frame * rateDenominator, rateNumerator};
		else
			exact = exact && fps == std::floor(fps) && fps < 1e9;
		for (Reader &reader : readers) {
			try {
				const zel::RunnerImage &picture = exact ? reader.video->frameAt(at) : reader.video->frameAt(time);
				pictures.emplace_back(reader.input, &picture);
			} catch (const RunnerError &error) {
				throw RunnerError(RunnerError::Kind::input, reader.label + ": " + error.what());
			}
		}
		return pictures;
	}

	// iChannelTime of the channels videos are read through (the first video of each number)
	// at output frame `frame`, as changes of their published inputs: the video's own time
	// there, less the loops before it, as the site's player reports it.
	void addChannelTimes(long frame, double fps, std::vector<std::pair<std::string, std::string>> &changed) const
	{
		zel::media::MediaTime at{frame, int64_t(fps)};
		if (rateNumerator > 0)
			at = {frame * rateDenominator, rateNumerator};
		else if (fps != std::floor(fps) || fps >= 1e9)
			at = {frame * 1000000, int64_t(std::llround(fps * 1000000))};
		std::vector<int> given;
		for (const Reader &reader : readers) {
			if (reader.channel < 0 || std::find(given.begin(), given.end(), reader.channel) != given.end())
				continue;
			given.push_back(reader.channel);
			changed.emplace_back(shadertoy::inputs::channelTime[reader.channel], jsonNumber(reader.video->channelTimeAt(at)));
		}
	}

private:
	// A video, the published picture input it sets, the channel number it is read through (-1:
	// none known), and how a message names it.
	struct Reader {
		std::string input;
		int channel;
		std::string label;
		std::unique_ptr<zel::media::VideoReader> video;
	};

	// `opening` names the video while it is opened, `label` while it is read.
	void open(const std::string &input, int channel, const std::string &file, const std::string &opening,
		const std::string &label)
	{
		try {
			readers.push_back({input, channel, label, std::make_unique<zel::media::VideoReader>(file)});
		} catch (const RunnerError &error) {
			throw RunnerError(RunnerError::Kind::input, opening + ": cannot read it as a video: " + error.what());
		}
	}

	std::vector<Reader> readers;
	int64_t rateNumerator = 0, rateDenominator = 1;
};

}  // namespace zel::run
