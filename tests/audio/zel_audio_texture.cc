// tests/audio/zel_audio_texture.cc: the music channel's texture at chosen frames, for the
// browser oracle. zel_audio_texture TRACK FRAMES_PER_SECOND FRAME... prints one JSON object:
// {"FRAME": {"spectrum": [512 bytes], "waveform": [512 bytes], "time": seconds}, ...}.
#include "runner/audio/ZelAudioAnalyser.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
	if (argc < 4) {
		std::fprintf(stderr, "usage: zel_audio_texture TRACK FRAMES_PER_SECOND FRAME...\n");
		return 2;
	}
	try {
		zel::MusicChannel channel(zel::decodeAudioFile(argv[1], 44100, 2), std::strtod(argv[2], nullptr));
		std::string out = "{";
		for (int i = 3; i < argc; ++i) {
			long frame = std::strtol(argv[i], nullptr, 10);
			const zel::AudioTexture &texture = channel.texture(frame);
			out += (i > 3 ? ",\"" : "\"") + std::to_string(frame) + "\":{\"time\":" + std::to_string(channel.channelTime(frame));
			for (int row = 0; row < 2; ++row) {
				out += row ? "],\"waveform\":[" : ",\"spectrum\":[";
				for (int x = 0; x < zel::audioTextureWidth; ++x)
					out += (x ? "," : "") + std::to_string(texture[size_t(row * zel::audioTextureWidth + x)]);
			}
			out += "]}";
		}
		std::printf("%s}\n", out.c_str());
	} catch (const std::exception &error) {
		std::fprintf(stderr, "zel_audio_texture: %s\n", error.what());
		return 1;
	}
	return 0;
}
