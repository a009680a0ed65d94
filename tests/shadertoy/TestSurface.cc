// tests/shadertoy/TestSurface.cc
#include "tests/shadertoy/TestSurface.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::string objectName(uint32_t identifier)
{
	return "/zel-surface-" + std::to_string(identifier);
}

void put32(uint8_t *at, uint32_t value)
{
	memcpy(at, &value, 4);  // little-endian, as the layout is
}

}

zel::test::TestSurface::TestSurface(uint32_t width, uint32_t height, const std::vector<uint8_t> &bgra)
	: width(width), height(height)
{
	const size_t headerSize = 64, rowBytes = size_t(width) * 4, size = headerSize + rowBytes * height;
	if (bgra.size() != rowBytes * height)
		throw std::invalid_argument("pixels of the wrong size");
	std::random_device random;
	int fd = -1;
	for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
		identifier = random() | 1u;
		fd = shm_open(objectName(identifier).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
		if (fd < 0 && errno != EEXIST)
			throw std::runtime_error(std::string("shm_open: ") + strerror(errno));
	}
	if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
		throw std::runtime_error("cannot make a surface");
	void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	close(fd);
	if (mapped == MAP_FAILED)
		throw std::runtime_error("cannot map a surface");
	auto *bytes = static_cast<uint8_t *>(mapped);
	memset(bytes, 0, headerSize);
	memcpy(bytes, "ZELSURF1", 8);
	put32(bytes + 8, width);
	put32(bytes + 12, height);
	put32(bytes + 16, static_cast<uint32_t>(rowBytes));
	put32(bytes + 20, 0x80E1);
	put32(bytes + 24, static_cast<uint32_t>(getpid()));
	memcpy(bytes + headerSize, bgra.data(), bgra.size());
	munmap(mapped, size);
}

zel::test::TestSurface::~TestSurface()
{
	shm_unlink(objectName(identifier).c_str());
}

std::string zel::test::TestSurface::json() const
{
	return "{\"ioSurface\":" + std::to_string(identifier) + ",\"pixelsWide\":" + std::to_string(width)
		+ ",\"pixelsHigh\":" + std::to_string(height) + ",\"scaleFactor\":1}";
}
