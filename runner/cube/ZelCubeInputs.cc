// runner/cube/ZelCubeInputs.cc
#include "runner/cube/ZelCubeInputs.h"

#include "runner/ZelRunnerError.h"
#include "runner/ZelRunnerInput.h"
#include "runner/ZelRunnerPicture.h"
#include "runner/cube/ZelCubeFaces.h"
#include "runner/cube/ZelVolumeFile.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::cube {

namespace {

// Reads a cube map's six pictures, or a volume's file, into one RunnerImage whose `rgba` holds the
// bytes and whose `texels` holds a short JSON description of them. Cube faces are read and limited
// one by one, compared as a set, then joined in file order. A volume's file is read whole, checked
// by its header or by the given sides, and its texels packed into rows. Refusals are thrown as
// input errors that begin with `where`.
constexpr uint32_t largestFace = 8192;

RunnerError inputError(const std::string &message)
{
	return RunnerError(RunnerError::Kind::input, message);
}

// Takes over the caller's reference. The text belongs to the object, so it is copied before
// json_object_put releases it; `object` must not be used afterwards.
std::string jsonText(json_object *object)
{
	std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN);
	json_object_put(object);
	return text;
}

// The whole file, at most `largest` bytes: a regular file only, opened without waiting (a
// named pipe or a device is refused, not read for ever).
std::string readBinary(const std::string &path, size_t largest, const std::string &where)
{
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		throw inputError(where + ": cannot read " + path + ": " + std::strerror(errno));
	// Closes the descriptor on every way out, the throws below included. It holds the address of
	// `fd`, so `fd` must keep its value until the return.
	std::unique_ptr<int, void (*)(int *)> closer(&fd, [](int *descriptor) { close(*descriptor); });
	// Asked of the open descriptor, not of the path, so that type and size belong to the very file
	// being read even if the name changes hands meanwhile.
	struct stat status {};
	if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
		throw inputError(where + ": " + path + " is not a regular file");
	if (uint64_t(status.st_size) > largest)
		throw inputError(where + ": " + path + " is larger than " + std::to_string(largest >> 20) + " MiB, more than a "
			"volume may take");
	std::string bytes(size_t(status.st_size), '\0');
	size_t done = 0;
	// One read may give fewer bytes than asked, hence the loop. A file that shrank after fstat
	// ends it early, and the resize then drops the zeros that were never filled.
	while (done < bytes.size()) {
		ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			throw inputError(where + ": cannot read " + path + ": " + std::strerror(errno));
		if (got == 0)
			break;
		done += size_t(got);
	}
	bytes.resize(done);
	return bytes;
}

}

RunnerImage readCubeMap(const std::array<std::string, 6> &files, bool vflip, const std::string &where, int interruptFd)
{
	std::array<RunnerImage, 6> faces;
	std::array<unsigned, 6> widths{}, heights{};
	for (unsigned i = 0; i < 6; ++i) {
		throwIfInterrupted(interruptFd);
		struct stat status {};
		// Looked for before decoding, so that a missing face gets a message that explains the
		// naming of all six.
		if (stat(files[i].c_str(), &status) != 0)
			throw inputError(where + ": the cube map's face " + std::to_string(i) + ", " + files[i] + ", is missing (a cube "
				"map is six pictures, +X, -X, +Y, -Y, +Z, -Z: " + files[0] + " and the same name with _1 … _5)");
		try {
			faces[i] = readPicture(files[i]);
		} catch (const RunnerError &failed) {
			throw inputError(where + ": cannot use " + files[i] + " as a cube-map face: " + failed.what());
		}
		widths[i] = faces[i].width;
		heights[i] = faces[i].height;
		// Before the next face is read: six pictures of the largest side would take 6 GiB.
		if (widths[i] > largestFace || heights[i] > largestFace)
			throw inputError(where + ": the cube-map face " + files[i] + " is " + std::to_string(widths[i]) + "×"
				+ std::to_string(heights[i]) + " pixels; a face may be at most " + std::to_string(largestFace) + " a side");
	}
	std::string sizes = checkFaceSizes(files, widths, heights);
	if (!sizes.empty())
		throw inputError(where + ": " + sizes);
	const uint32_t size = faces[0].width;
	RunnerImage cube;
	cube.width = size;
	// The faces stand one below another: a side of 256 gives a 256×1536 picture in which face i
	// starts at row i × 256. `vflip` moves no pixels here; it is only written into the
	// description.
	cube.height = 6 * size;
	cube.rgba.reserve(size_t(size) * size * 4 * 6);
	for (const RunnerImage &face : faces)
		cube.rgba.insert(cube.rgba.end(), face.rgba.begin(), face.rgba.end());
	json_object *form = json_object_new_object();
	json_object_object_add(form, "texels", json_object_new_string("cubeMap"));
	json_object_object_add(form, "size", json_object_new_int64(size));
	json_object_object_add(form, "vflip", json_object_new_boolean(vflip));
	cube.texels = jsonText(form);
	return cube;
}

RunnerImage readVolume(const std::string &path, const VolumeValue *raw, const std::string &where, int interruptFd)
{
	throwIfInterrupted(interruptFd);
	std::string bytes = readBinary(path, size_t(maxVolumeBytes) + volumeHeaderBytes, where);
	VolumeHeader header;
	const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
	std::string error = raw ? checkRawVolume(bytes.size(), raw->sizeX, raw->sizeY, raw->sizeZ, raw->channels, header)
							: readVolumeHeader(data, bytes.size(), header);
	if (!error.empty())
		throw inputError(where + ": " + path + " is not a volume: " + error);
	const size_t offset = raw ? 0 : volumeHeaderBytes;
	const size_t texelBytes = size_t(header.dataBytes());
	// Rows of storage, 4 KiB each: any shape holds the bytes, and this one keeps both sides small.
	RunnerImage volume;
	// For 5000 texel bytes, 5003 / 4 gives 1250 pixels, cut to 1024, and the height is 9095 / 4096
	// = 2: 8192 bytes are stored and the last 3192 stay zero.
	volume.width = uint32_t(std::min<size_t>(1024, (texelBytes + 3) / 4));
	volume.height = uint32_t((texelBytes + size_t(volume.width) * 4 - 1) / (size_t(volume.width) * 4));
	volume.rgba.assign(size_t(volume.width) * volume.height * 4, 0);
	std::memcpy(volume.rgba.data(), data + offset, texelBytes);
	json_object *form = json_object_new_object();
	json_object_object_add(form, "texels", json_object_new_string("volume"));
	json_object *size = json_object_new_array();
	// The picture's width and height come from the packing and say nothing of the volume's shape,
	// so its sides, channels and sample type travel in this description.
	for (uint32_t side : {header.sizeX, header.sizeY, header.sizeZ})
		json_object_array_add(size, json_object_new_int64(side));
	json_object_object_add(form, "size", size);
	json_object_object_add(form, "channels", json_object_new_int64(header.channels));
	json_object_object_add(form, "float", json_object_new_boolean(header.format == VolumeFormat::Float32));
	volume.texels = jsonText(form);
	return volume;
}

}
