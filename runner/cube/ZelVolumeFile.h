// runner/cube/ZelVolumeFile.h: the site's volume files (".bin"): a 20-byte little-endian
// header, then the texels, x fastest, then y, then z, no flip. Pure functions, any thread;
// the result owns nothing of the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::cube {

// The texel formats the site defines for a volume.
enum class VolumeFormat { Unorm8 = 0, Float32 = 10 };

// A volume file's header, checked against its length.
struct VolumeHeader
{
	uint32_t sizeX = 0;
	uint32_t sizeY = 0;
	uint32_t sizeZ = 0;
	uint8_t channels = 0;  // 1 or 4 for Unorm8; 1, 3 or 4 for Float32
	uint8_t layout = 0;    // carried as read; the site ignores it
	VolumeFormat format = VolumeFormat::Unorm8;

	size_t bytesPerTexel() const { return channels * (format == VolumeFormat::Float32 ? 4u : 1u); }
	// What the texels take, x·y·z texels.
	uint64_t dataBytes() const { return uint64_t(sizeX) * sizeY * sizeZ * bytesPerTexel(); }
	// The site makes the 3D texture y slices deep, not z: only the first y slices of a file
	// deeper than it is high are ever seen.
	uint32_t textureDepth() const { return sizeY; }
	// The site's largest mipmap level, log2 of the x size (rounded down).
	unsigned maxMipLevel() const;
};

constexpr size_t volumeHeaderBytes = 20;
// The largest side a volume may have (what GL promises a 3D texture, at least), and the
// most its texels may take: a file past them is refused rather than half-uploaded.
constexpr uint32_t maxVolumeSide = 2048;
constexpr uint64_t maxVolumeBytes = uint64_t(1) << 30;

// Reads the header of a volume file of `length` bytes starting at `bytes`. Empty on success,
// with `header` filled; else why the file is not a volume, as the user reads it (the caller
// adds the file's name). Refused: fewer than 20 bytes; a signature other than "BIN\0"; a
// zero or oversized side; a format other than 0 or 10; a channel count the format does not
// define (2 or 3 with 8 bits, 2 with floats: the site has no texture format for them); a
// file too short for its texels; a volume higher than deep (the site's texture would want
// texels the file lacks). Bytes past the texels are ignored, as the site ignores them.
std::string readVolumeHeader(const uint8_t *bytes, size_t length, VolumeHeader &header);

// A raw volume of the folder form: the texels alone, `channels` (1 or 4) 8-bit values each,
// with its size given beside it. Empty if `length` holds them, else why not.
std::string checkRawVolume(size_t length, uint32_t sizeX, uint32_t sizeY, uint32_t sizeZ, unsigned channels,
	VolumeHeader &header);

}
