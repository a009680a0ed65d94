// fuzz/FuzzImageJson.cc: the interprocess image JSON, as a runner or another composition
// sends it, with arbitrary sizes and surface identifiers. Besides identifiers taken as they
// stand, the input may name one of a few surfaces made here: whole ones of several sizes and
// one whose header lies about its size, so the import path runs past the lookup too.
#include "graphics/ZelImage.h"

#include "platform/ZelGlPool.h"
#include "platform/ZelHeap.h"
#include "platform/ZelIoSurface.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <json-c/json.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<ZelIoSurface> made;

void unlinkMade()
{
	for (ZelIoSurface surface : made)
		ZelIoSurface_unlink(surface);
}

std::vector<uint32_t> &surfaces()
{
	static std::vector<uint32_t> *identifiers = [] {
		auto *identifiers = new std::vector<uint32_t>;
		for (auto [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{64, 16}})
			if (ZelIoSurface surface = ZelIoSurface_create(static_cast<uint16_t>(w), static_cast<uint16_t>(h))) {
				made.push_back(surface);
				identifiers->push_back(ZelIoSurface_getId(surface));
			}
		// A surface whose header claims more rows than the object holds.
		if (ZelIoSurface surface = ZelIoSurface_create(8, 8)) {
			made.push_back(surface);
			identifiers->push_back(ZelIoSurface_getId(surface));
			std::string name = "/zel-surface-" + std::to_string(ZelIoSurface_getId(surface));
			int fd = shm_open(name.c_str(), O_RDWR, 0);
			uint32_t rows = 4000;
			if (fd >= 0) {
				(void)!pwrite(fd, &rows, sizeof rows, 12);
				close(fd);
			}
		}
		std::atexit(unlinkMade);
		return identifiers;
	}();
	return *identifiers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider input(data, size);
	std::vector<uint32_t> &identifiers = surfaces();
	json_object *js = nullptr;
	switch (input.ConsumeIntegralInRange<int>(0, 2)) {
	case 0:
		// Any text at all.
		js = json_tokener_parse(input.ConsumeRemainingBytesAsString().c_str());
		break;
	default: {
		js = json_object_new_object();
		int64_t identifier = input.ConsumeBool() && !identifiers.empty()
			? identifiers[input.ConsumeIntegralInRange<size_t>(0, identifiers.size() - 1)]
			: input.ConsumeIntegral<int64_t>();
		json_object_object_add(js, "ioSurface", json_object_new_int64(identifier));
		json_object_object_add(js, "pixelsWide", json_object_new_int64(input.ConsumeIntegralInRange<int64_t>(-2, 70000)));
		json_object_object_add(js, "pixelsHigh", json_object_new_int64(input.ConsumeIntegralInRange<int64_t>(-2, 70000)));
		if (input.ConsumeBool())
			json_object_object_add(js, "scaleFactor", json_object_new_double(input.ConsumeFloatingPoint<double>()));
		if (input.ConsumeBool())
			json_object_object_add(js, "pointer", json_object_new_int64(input.ConsumeIntegral<int64_t>()));
		break;
	}
	}
	zel::gl::PoolCounts before = zel::gl::poolCounts();
	ZelImage image = ZelImage_makeFromJson(js);
	// A refused import makes no texture: the size is the sender's claim, and a texture made
	// before the claim is checked may take gigabytes.
	if (!image && zel::gl::poolCounts().texturesFree > before.texturesFree)
		__builtin_trap();
	if (image) {
		ZelImage_retain(image);
		free(ZelImage_getSummary(image));
		ZelImage_release(image);
	}
	json_object_put(js);
	return 0;
}
