// runner/audio/ZelSoundRender.cc
#include "runner/audio/ZelSoundRender.h"

#include "base/ZelShadertoyInputs.h"
#include "runner/ZelRunnerInput.h"
#include "runner/ZelRunnerJson.h"
#include "runner/session/ZelRenderSession.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace zel {

namespace inputs = zel::shadertoy::inputs;

bool namesMainSound(const std::string &text)
{
	std::string code;
	for (size_t i = 0; i < text.size();) {
		if (text.compare(i, 2, "//") == 0)
			i = std::min(text.find('\n', i), text.size());
		else if (text.compare(i, 2, "/*") == 0) {
			size_t end = text.find("*/", i + 2);
			i = end == std::string::npos ? text.size() : end + 2;
			code += ' ';
		} else
			code += text[i++];
	}
	auto nameChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
	for (size_t at = code.find("mainSound"); at != std::string::npos; at = code.find("mainSound", at + 1)) {
		size_t after = at + 9;
		if ((at > 0 && nameChar(code[at - 1])) || (after < code.size() && nameChar(code[after])))
			continue;
		after = code.find_first_not_of(" \t\r\n", after);
		if (after != std::string::npos && code[after] == '(')
			return true;
	}
	return false;
}

SoundTrack renderSound(const RunnerOptions &options, const SoundProgram &sound, int64_t frames, int rate,
	SampleFormat format, const std::string &date)
{
	SoundTrack track(frames, rate, format);
	if (track.blockCount() == 0)
		return track;
	SessionProgram program;
	program.values = {{std::string(inputs::sound), jsonString(sound.code)},
		{std::string(inputs::common), jsonString(sound.common)}, {std::string(inputs::soundRate), std::to_string(rate)}};
	if (!date.empty())
		program.values.emplace_back(inputs::date, date);
	program.changing = {std::string(inputs::soundBlock)};
	// The composition's image output holds each block: 512×512 texels of four bytes.
	RenderSession session(options, SessionImage{512, 512, "8bpc"}, program);
	auto blockInputs = [](int64_t block) {
		return FrameInputs{long(block), 60, 0, {{std::string(inputs::soundBlock), std::to_string(block)}}, {}};
	};
	session.start(blockInputs(0));
	for (int64_t block = 0; block < track.blockCount(); ++block) {
		throwIfInterrupted(options.interruptFd);
		// The next block is asked for as this one is read, and draws while this one is decoded.
		FrameInputs next = blockInputs(block + 1);
		HeldSurface surface = session.finish(block + 1 < track.blockCount() ? &next : nullptr);
		// Decoded straight from the surface, in one pass: the composition draws the next block
		// on every core meanwhile, and what this thread does here it takes from that draw.
		track.addBlockBgra(block, surface.pixels(), surface.bytesPerRow());
	}
	session.stop();
	return track;
}

}  // namespace zel
