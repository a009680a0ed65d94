// tests/audio/zel_sound_block.cc: one Sound pass block's read-back decoded as zelrun will decode
// it, for the browser oracle. zel_sound_block PIXELS BLOCK RATE reads 512·512·4 RGBA bytes
// (bottom row first, as read back) and writes the block's stereo samples to stdout as raw
// 16-bit little-endian values.
#include "runner/audio/ZelSoundTrack.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char **argv)
{
	if (argc != 4) {
		std::fprintf(stderr, "usage: zel_sound_block PIXELS BLOCK RATE\n");
		return 2;
	}
	std::ifstream in(argv[1], std::ios::binary);
	std::vector<uint8_t> pixels((std::istreambuf_iterator<char>(in)), {});
	if (pixels.size() != size_t(zel::soundBlockSamples) * 4) {
		std::fprintf(stderr, "zel_sound_block: %s holds %zu bytes, not one block's\n", argv[1], pixels.size());
		return 1;
	}
	long block = std::strtol(argv[2], nullptr, 10);
	int rate = int(std::strtol(argv[3], nullptr, 10));
	try {
		zel::SoundTrack track((block + 1) * zel::soundBlockSamples, rate, zel::SampleFormat::s16);
		track.addBlock(block, pixels.data());
		const auto &samples = track.s16();
		zel::writeRawSamples(1, samples.data() + 2 * block * zel::soundBlockSamples, size_t(2 * zel::soundBlockSamples));
	} catch (const std::exception &error) {
		std::fprintf(stderr, "zel_sound_block: %s\n", error.what());
		return 1;
	}
	return 0;
}
