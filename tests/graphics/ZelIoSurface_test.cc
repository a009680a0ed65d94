// tests/graphics/ZelIoSurface_test.cc: the shared-memory surface layout, as another process
// reads it, and the checks on surfaces that come from elsewhere.
#include "platform/ZelIoSurface.h"

#include "platform/ZelGlHooks.h"

#include "tests/graphics/GraphicsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string pathOf(uint32_t identifier)
{
	return "/dev/shm/zel-surface-" + std::to_string(identifier);
}

std::vector<uint8_t> fileBytes(uint32_t identifier)
{
	std::vector<uint8_t> bytes;
	int fd = open(pathOf(identifier).c_str(), O_RDONLY);
	if (fd < 0)
		return bytes;
	uint8_t buffer[4096];
	ssize_t count;
	while ((count = read(fd, buffer, sizeof buffer)) > 0)
		bytes.insert(bytes.end(), buffer, buffer + count);
	close(fd);
	return bytes;
}

uint32_t word(const std::vector<uint8_t> &bytes, size_t offset)
{
	return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

TEST(IoSurface, WritesTheDocumentedHeaderWithOwnerOnlyAccess)
{
	ZelIoSurface surface = ZelIoSurface_create(3, 2);
	ASSERT_NE(surface, nullptr);
	uint32_t identifier = ZelIoSurface_getId(surface);
	EXPECT_NE(identifier, 0u);

	std::vector<uint8_t> bytes = fileBytes(identifier);
	ASSERT_EQ(bytes.size(), 64u + 3 * 4 * 2);
	EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "ZELSURF1");
	EXPECT_EQ(word(bytes, 8), 3u);
	EXPECT_EQ(word(bytes, 12), 2u);
	EXPECT_EQ(word(bytes, 16), 12u);
	EXPECT_EQ(word(bytes, 20), 0x80E1u);
	EXPECT_EQ(word(bytes, 24), static_cast<uint32_t>(getpid()));
	EXPECT_EQ(word(bytes, 28), 0u);
	for (size_t i = 32; i < 64; ++i)
		EXPECT_EQ(bytes[i], 0) << "reserved byte " << i;

	struct stat status{};
	ASSERT_EQ(stat(pathOf(identifier).c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 0777, 0600u);

	ZelIoSurface_unlink(surface);
	ZelIoSurface_release(surface);
	EXPECT_NE(access(pathOf(identifier).c_str(), F_OK), 0);
}

TEST(IoSurface, AFloatSurfaceHoldsSixteenBytesAPixelAndIsLookedUpAsOne)
{
	ZelIoSurface surface = ZelIoSurface_createWithFormat(3, 2, zel::surface::formatRgbaFloat);
	ASSERT_NE(surface, nullptr);
	uint32_t identifier = ZelIoSurface_getId(surface);
	std::vector<uint8_t> bytes = fileBytes(identifier);
	ASSERT_EQ(bytes.size(), 64u + 3 * 16 * 2);
	EXPECT_EQ(word(bytes, 16), 48u);
	EXPECT_EQ(word(bytes, 20), 0x8814u);

	ZelIoSurface found = ZelIoSurface_lookup(identifier);
	ASSERT_NE(found, nullptr);
	EXPECT_EQ(ZelIoSurface_getPixelFormat(found), zel::surface::formatRgbaFloat);
	EXPECT_EQ(ZelIoSurface_getBytesPerRow(found), 48u);
	ZelIoSurface_release(found);
	ZelIoSurface_unlink(surface);
	ZelIoSurface_release(surface);

	EXPECT_EQ(ZelIoSurface_createWithFormat(3, 2, 0x1908), nullptr);
}

TEST(IoSurface, AConsumerSignalIsSeenThroughTheProducersHandle)
{
	ZelIoSurface producer = ZelIoSurface_create(2, 2);
	ASSERT_NE(producer, nullptr);
	ZelIoSurface consumer = ZelIoSurface_lookup(ZelIoSurface_getId(producer));
	ASSERT_NE(consumer, nullptr);
	ZelIoSurface_getPixels(producer)[5] = 0xAB;
	EXPECT_EQ(ZelIoSurface_getPixels(consumer)[5], 0xAB);
	ZelIoSurface_signal(consumer);
	ZelIoSurface_release(consumer);
	EXPECT_EQ(ZelIoSurface_getSignalCount(producer), 1u);
	ZelIoSurface_unlink(producer);
	ZelIoSurface_release(producer);
}

// A surface object written by hand, as a broken or hostile producer might leave it.
uint32_t plantSurface(const std::vector<uint8_t> &bytes)
{
	for (uint32_t identifier = 0x7ff00000 + static_cast<uint32_t>(getpid() % 1000) * 64;; ++identifier) {
		std::string name = "/zel-surface-" + std::to_string(identifier);
		int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
		if (fd < 0)
			continue;
		EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
		close(fd);
		return identifier;
	}
}

std::vector<uint8_t> header(uint32_t width, uint32_t height, uint32_t bytesPerRow, uint32_t format, uint32_t pid)
{
	std::vector<uint8_t> bytes(64, 0);
	memcpy(bytes.data(), "ZELSURF1", 8);
	uint32_t fields[] = {width, height, bytesPerRow, format, pid};
	memcpy(bytes.data() + 8, fields, sizeof fields);
	return bytes;
}

TEST(IoSurface, LookupRefusesSurfacesThatAreNotWhole)
{
	struct Case { const char *what; std::vector<uint8_t> bytes; };
	std::vector<uint8_t> shortPixels = header(4, 4, 16, 0x80E1, 1);
	shortPixels.resize(64 + 16 * 3);
	std::vector<uint8_t> badMagic = header(1, 1, 4, 0x80E1, 1);
	badMagic[0] = 'X';
	badMagic.resize(68);
	std::vector<uint8_t> narrowRows = header(4, 1, 8, 0x80E1, 1);
	narrowRows.resize(64 + 16);
	std::vector<uint8_t> otherFormat = header(1, 1, 4, 0x1908, 1);
	otherFormat.resize(68);
	std::vector<uint8_t> cutShort = header(1, 1, 4, 0x80E1, 1);
	cutShort.resize(20);
	// Rows wide enough for bytes but not for floats.
	std::vector<uint8_t> narrowFloatRows = header(4, 1, 16, 0x8814, 1);
	narrowFloatRows.resize(64 + 64);
	std::vector<Case> cases = {
		{"float rows shorter than the width", narrowFloatRows},
		{"pixels missing", shortPixels},
		{"no magic", badMagic},
		{"rows shorter than the width", narrowRows},
		{"another pixel format", otherFormat},
		{"header cut short", cutShort},
	};
	for (const Case &c : cases) {
		uint32_t identifier = plantSurface(c.bytes);
		EXPECT_EQ(ZelIoSurface_lookup(identifier), nullptr) << c.what;
		shm_unlink(("/zel-surface-" + std::to_string(identifier)).c_str());
	}
	EXPECT_EQ(ZelIoSurface_lookup(0), nullptr);
}

// A whole surface of another user is neither imported nor removed as a dead producer's.
TEST(IoSurface, SurfacesOfAnotherUserAreNeitherReadNorRemoved)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "giving a surface to another user needs root";
	std::vector<uint8_t> bytes = header(1, 1, 4, 0x80E1, 0x7ffffffe);
	bytes.resize(68);
	uint32_t identifier = plantSurface(bytes);
	ASSERT_EQ(chown(pathOf(identifier).c_str(), 65534, 65534), 0);

	EXPECT_EQ(ZelIoSurface_lookup(identifier), nullptr);
	ZelIoSurface_removeSurfacesOfDeadProducers();
	EXPECT_EQ(access(pathOf(identifier).c_str(), F_OK), 0);
	shm_unlink(("/zel-surface-" + std::to_string(identifier)).c_str());
}

// Handles on one surface share a mapping, which outlives them for the next lookup; but only
// while the identifier still names that object: one made anew under the same identifier is
// read from its own pixels.
TEST(IoSurface, LookupsShareAMappingOnlyWhileTheIdentifierNamesTheSameObject)
{
	std::vector<uint8_t> first = header(1, 1, 4, 0x80E1, static_cast<uint32_t>(getpid()));
	first.insert(first.end(), {1, 2, 3, 4});
	uint32_t identifier = plantSurface(first);
	ZelIoSurface a = ZelIoSurface_lookup(identifier);
	ASSERT_NE(a, nullptr);
	ZelIoSurface b = ZelIoSurface_lookup(identifier);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(ZelIoSurface_getPixels(a), ZelIoSurface_getPixels(b));
	ZelIoSurface_release(a);
	ZelIoSurface_release(b);
	ZelIoSurface again = ZelIoSurface_lookup(identifier);
	ASSERT_NE(again, nullptr);
	EXPECT_EQ(ZelIoSurface_getPixels(again)[0], 1);
	ZelIoSurface_release(again);

	std::string name = "/zel-surface-" + std::to_string(identifier);
	shm_unlink(name.c_str());
	std::vector<uint8_t> second = header(1, 1, 4, 0x80E1, static_cast<uint32_t>(getpid()));
	second.insert(second.end(), {9, 8, 7, 6});
	int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
	close(fd);
	ZelIoSurface remade = ZelIoSurface_lookup(identifier);
	ASSERT_NE(remade, nullptr);
	EXPECT_EQ(ZelIoSurface_getPixels(remade)[0], 9);
	ZelIoSurface_release(remade);
	shm_unlink(name.c_str());
}

// Threads of one process look surfaces up and release them at once, as a composition's
// queues do: the shared mappings are counted right, so none is unmapped under a reader.
TEST(IoSurface, LookupsAndReleasesFromManyThreadsAtOnce)
{
	for (int threadCount : {1, 2, 8}) {
		SCOPED_TRACE(threadCount);
		// More surfaces than idle mappings are kept, so mappings are dropped and made while
		// others are read. Planted by hand: this process holds no producer handle on them.
		std::vector<uint32_t> identifiers;
		for (uint8_t i = 0; i < 7; ++i) {
			std::vector<uint8_t> bytes = header(1, 1, 4, 0x80E1, static_cast<uint32_t>(getpid()));
			bytes.insert(bytes.end(), {i, 0, 0, 0});
			identifiers.push_back(plantSurface(bytes));
		}
		std::atomic<int> wrong{0};
		std::vector<std::thread> threads;
		for (int t = 0; t < threadCount; ++t)
			threads.emplace_back([&, t] {
				for (int round = 0; round < 300; ++round) {
					size_t index = static_cast<size_t>(t + round) % identifiers.size();
					ZelIoSurface surface = ZelIoSurface_lookup(identifiers[index]);
					if (!surface || ZelIoSurface_getPixels(surface)[0] != index)
						++wrong;
					ZelIoSurface_release(surface);
				}
			});
		for (std::thread &thread : threads)
			thread.join();
		EXPECT_EQ(wrong, 0);
		for (uint32_t identifier : identifiers)
			shm_unlink(("/zel-surface-" + std::to_string(identifier)).c_str());
	}
}

TEST(IoSurface, SurfacesOfADeadProducerAreRemovedAndLiveOnesKept)
{
	pid_t child = fork();
	if (child == 0)
		_exit(0);
	waitpid(child, nullptr, 0);

	std::vector<uint8_t> deadBytes = header(1, 1, 4, 0x80E1, static_cast<uint32_t>(child));
	deadBytes.resize(68);
	uint32_t dead = plantSurface(deadBytes);
	ZelIoSurface live = ZelIoSurface_create(1, 1);
	ASSERT_NE(live, nullptr);

	ZelIoSurface_removeSurfacesOfDeadProducers();
	EXPECT_NE(access(pathOf(dead).c_str(), F_OK), 0);
	EXPECT_EQ(access(pathOf(ZelIoSurface_getId(live)).c_str(), F_OK), 0);
	ZelIoSurface_unlink(live);
	ZelIoSurface_release(live);
}

// The GL layer fills the runtime's hooks as it loads, with nothing asked of it: the runtime's
// forced quit takes this process's surfaces out of the system through them.
TEST(IoSurface, TheGlLayerUnlinksAProcesssSurfacesThroughTheRuntimesHook)
{
	ASSERT_TRUE(zel::glHooks::installed());
	ZelIoSurface surface = ZelIoSurface_create(1, 1);
	ASSERT_NE(surface, nullptr);
	std::string path = pathOf(ZelIoSurface_getId(surface));
	ASSERT_EQ(access(path.c_str(), F_OK), 0);
	zel::glHooks::unlinkSurfacesOfProcess(getpid());
	EXPECT_NE(access(path.c_str(), F_OK), 0);
	// The handle this process holds stays good.
	EXPECT_EQ(ZelIoSurface_getWidth(surface), 1u);
	ZelIoSurface_release(surface);
}

// A /dev/shm without room for an image (here 1 MB, for the 1.2 MB of a 640×480 export; a
// container's usual 64 MB does the same for 4096×4096) is said so, and the export gives no
// surface: the producer neither dies of SIGBUS nor leaves a file behind. The producer is the
// surface peer, exporting through the real pool, in a mount namespace of its own.
TEST(IoSurface, AFullShmFolderIsAnErrorAndLeavesNoSurface)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "mounting a small /dev/shm needs root";
	zel::test::Child peer = zel::test::spawn({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
		"mount -t tmpfs -o size=1m zel-small-shm /dev/shm && exec \"$0\" export 640 480 2>&1", ZEL_SURFACE_PEER});
	ASSERT_GT(peer.pid, 0);
	std::string logged, line;
	do {
		line = zel::test::readLine(peer.output);
		logged += line + "\n";
	} while (!line.empty() && line != "null" && line.front() != '{');
	EXPECT_EQ(line, "null") << logged;
	EXPECT_NE(logged.find("not enough space in /dev/shm for a 640×480 image (1228864 bytes)"), std::string::npos) << logged;

	// The peer's own /dev/shm, while it still runs.
	std::vector<std::string> left;
	if (DIR *folder = opendir(("/proc/" + std::to_string(peer.pid) + "/root/dev/shm").c_str())) {
		while (dirent *entry = readdir(folder))
			if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
				left.push_back(entry->d_name);
		closedir(folder);
	} else
		ADD_FAILURE() << "cannot list the peer's /dev/shm";
	EXPECT_TRUE(left.empty()) << left.front();
	EXPECT_EQ(zel::test::wait(peer), 0) << logged;
}

}
