// runner/cube/ZelVolumeFile.cc
#include "runner/cube/ZelVolumeFile.h"

#include <cstring>

namespace zel::cube {

namespace {

// Reads the 20-byte header of a volume file, or takes the sizes of a raw one, and answers with an
// error text that is empty on success. Both public functions check their own channel rules on a
// local VolumeHeader, pass it to checkSizes and copy it out only when that finds nothing, so a
// caller never sees a half-checked header.
uint32_t u32(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string sizeText(const VolumeHeader &h)
{
	return std::to_string(h.sizeX) + "×" + std::to_string(h.sizeY) + "×" + std::to_string(h.sizeZ);
}

// The checks both forms share, once the header's fields are known.
std::string checkSizes(const VolumeHeader &h, size_t texelBytes, size_t length)
{
	// The side limit must come before dataBytes(): with sides up to 2048 and 16 bytes a texel the
	// product is at most 2^37, while unchecked 32-bit sides could wrap 64 bits and pass.
	if (h.sizeX == 0 || h.sizeY == 0 || h.sizeZ == 0)
		return "the volume is " + sizeText(h) + " texels; no side may be 0";
	if (h.sizeX > maxVolumeSide || h.sizeY > maxVolumeSide || h.sizeZ > maxVolumeSide)
		return "the volume is " + sizeText(h) + " texels; a side may be at most " + std::to_string(maxVolumeSide);
	if (h.dataBytes() > maxVolumeBytes)
		return "the volume's texels take " + std::to_string(h.dataBytes()) + " bytes; at most " +
			std::to_string(maxVolumeBytes) + " are allowed";
	if (texelBytes < h.dataBytes())
		return "the volume is " + sizeText(h) + " texels of " + std::to_string(h.bytesPerTexel()) +
			" bytes, which takes " + std::to_string(h.dataBytes()) + " bytes, but the file holds only " +
			std::to_string(texelBytes) + " after its header (" + std::to_string(length) + " in all)";
	// Equal is enough: 64×64×64 passes, 64×64×32 does not, since the texture would be 64 slices
	// deep.
	if (h.sizeZ < h.sizeY)
		return "the volume is " + sizeText(h) + " texels: less deep (z) than high (y), which the site cannot "
			"draw (its texture is as deep as the volume is high)";
	return {};
}

}

unsigned VolumeHeader::maxMipLevel() const
{
	// A side of 100 halves to 50, 25, 12, 6, 3, 1, so the level is 6; sizes 0 and 1 give 0.
	unsigned level = 0;
	for (uint32_t x = sizeX; x > 1; x >>= 1)
		++level;
	return level;
}

std::string readVolumeHeader(const uint8_t *bytes, size_t length, VolumeHeader &header)
{
	header = VolumeHeader{};
	if (bytes == nullptr || length < volumeHeaderBytes)
		return "the file has " + std::to_string(length) + " bytes, fewer than a volume's " +
			std::to_string(volumeHeaderBytes) + "-byte header";
	// The fourth byte compared is the literal's own terminating zero.
	if (std::memcmp(bytes, "BIN", 4) != 0)
		return "the file does not begin with a volume's signature (the letters BIN and a zero byte)";
	VolumeHeader h;
	h.sizeX = u32(bytes + 4);
	h.sizeY = u32(bytes + 8);
	h.sizeZ = u32(bytes + 12);
	h.channels = bytes[16];
	h.layout = bytes[17];
	unsigned format = unsigned(bytes[18]) | unsigned(bytes[19]) << 8;
	if (format != 0 && format != 10)
		return "the volume's format is " + std::to_string(format) + "; only 0 (8-bit) and 10 (32-bit float) exist";
	h.format = format == 0 ? VolumeFormat::Unorm8 : VolumeFormat::Float32;
	bool defined = h.format == VolumeFormat::Unorm8 ? (h.channels == 1 || h.channels == 4)
		: (h.channels == 1 || h.channels == 3 || h.channels == 4);
	if (!defined)
		return "the volume has " + std::to_string(h.channels) + " channels of " +
			(h.format == VolumeFormat::Unorm8 ? "8 bits (1 or 4 are allowed)" : "32-bit floats (1, 3 or 4 are allowed)");
	// The length test above keeps this subtraction from wrapping.
	std::string error = checkSizes(h, length - volumeHeaderBytes, length);
	if (!error.empty())
		return error;
	header = h;
	return {};
}

std::string checkRawVolume(size_t length, uint32_t sizeX, uint32_t sizeY, uint32_t sizeZ, unsigned channels,
	VolumeHeader &header)
{
	header = VolumeHeader{};
	// Tested before the cast to uint8_t below, which would turn 257 into 1.
	if (channels != 1 && channels != 4)
		return "a raw volume has 1 or 4 channels, not " + std::to_string(channels);
	VolumeHeader h;
	h.sizeX = sizeX;
	h.sizeY = sizeY;
	h.sizeZ = sizeZ;
	h.channels = static_cast<uint8_t>(channels);
	std::string error = checkSizes(h, length, length);
	if (!error.empty())
		return error;
	header = h;
	return {};
}

}
