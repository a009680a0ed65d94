// Output files: what a PNG written to a name really does to the file system there.
#include "TestPng.h"
#include "runner/ZelRunnerFile.h"
#include "runner/ZelRunnerError.h"
#include "runner/ZelRunnerImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

using zel::RunnerError;
namespace fs = std::filesystem;

class OutputFiles : public testing::Test {
protected:
	void SetUp() override
	{
		folder = fs::temp_directory_path() / ("zelrunner-files-" + std::to_string(getpid()));
		fs::create_directories(folder);
		image.width = 3;
		image.height = 2;
		for (uint8_t i = 0; i < 6; ++i)
			image.rgba.insert(image.rgba.end(), {uint8_t(i * 40), 7, uint8_t(255 - i), 255});
	}
	void TearDown() override { fs::remove_all(folder); }
	std::string path(const std::string &name) const { return (folder / name).string(); }
	static std::string contents(const std::string &file)
	{
		std::ifstream stream(file, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(stream), {});
	}
	// Every name in the folder: nothing temporary may be left behind.
	std::vector<std::string> names() const
	{
		std::vector<std::string> found;
		for (const auto &entry : fs::directory_iterator(folder))
			found.push_back(entry.path().filename());
		std::sort(found.begin(), found.end());
		return found;
	}

	fs::path folder;
	zel::RunnerImage image;
};

// The temporary name cannot be guessed: links planted at every name the writer used to pick
// lead nowhere.
TEST_F(OutputFiles, APlantedLinkAtAGuessableNameIsNotFollowed)
{
	std::ofstream(path("victim")) << "precious";
	fs::create_symlink(path("victim"), path("out.png.partial-" + std::to_string(getpid())));
	zel::writePng(image, path("out.png"));
	EXPECT_EQ(contents(path("victim")), "precious");
	EXPECT_TRUE(fs::is_symlink(path("out.png.partial-" + std::to_string(getpid()))));
	EXPECT_EQ(zeltest::readPng(path("out.png")).rgba, image.rgba);
}

// A link is written through to its target, even one that does not exist yet; the link stays.
TEST_F(OutputFiles, ALinkIsWrittenThroughAndStaysALink)
{
	fs::create_directories(path("real"));
	std::ofstream(path("real/old.png")) << "old";
	fs::create_symlink("real/old.png", path("link.png"));
	fs::create_symlink(path("real/new.png"), path("dangling.png"));
	for (const char *name : {"link.png", "dangling.png"}) {
		SCOPED_TRACE(name);
		zel::writePng(image, path(name));
		EXPECT_TRUE(fs::is_symlink(path(name)));
		EXPECT_EQ(zeltest::readPng(path(name)).rgba, image.rgba);
	}
	EXPECT_EQ(zeltest::readPng(path("real/old.png")).rgba, image.rgba);
	EXPECT_EQ(zeltest::readPng(path("real/new.png")).rgba, image.rgba);
	EXPECT_EQ(names(), (std::vector<std::string>{"dangling.png", "link.png", "real"}));
}

// A named pipe is written into, not replaced; a writer waiting for a reader gives way to an
// interrupt.
TEST_F(OutputFiles, ANamedPipeIsWrittenInPlace)
{
	ASSERT_EQ(mkfifo(path("pipe.png").c_str(), 0600), 0);
	std::string received;
	std::thread reader([&] {
		int fd = open(path("pipe.png").c_str(), O_RDONLY | O_NONBLOCK);
		char buffer[4096];
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		bool writerSeen = false;
		while (std::chrono::steady_clock::now() < deadline) {
			pollfd item = {fd, POLLIN, 0};
			poll(&item, 1, 100);
			ssize_t got = read(fd, buffer, sizeof buffer);
			if (got > 0) {
				received.append(buffer, size_t(got));
				writerSeen = true;
			} else if (got == 0 && writerSeen) {
				break;
			}
		}
		close(fd);
	});
	zel::writePng(image, path("pipe.png"));
	reader.join();
	EXPECT_EQ(received.substr(1, 3), "PNG");
	struct stat status;
	ASSERT_EQ(lstat(path("pipe.png").c_str(), &status), 0);
	EXPECT_TRUE(S_ISFIFO(status.st_mode));
	EXPECT_EQ(names(), std::vector<std::string>{"pipe.png"});

	int interrupt[2];
	ASSERT_EQ(pipe(interrupt), 0);
	std::thread ctrlC([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		EXPECT_EQ(write(interrupt[1], "", 1), 1);
	});
	try {
		zel::writePng(image, path("pipe.png"), zel::pngFastCompression, interrupt[0]);
		ADD_FAILURE() << "wrote to a pipe nobody reads";
	} catch (const RunnerError &error) {
		EXPECT_EQ(error.kind(), RunnerError::Kind::interrupted) << error.what();
	}
	ctrlC.join();
	close(interrupt[0]);
	close(interrupt[1]);
}

// A socket is connected to and written, not replaced.
TEST_F(OutputFiles, ASocketIsWrittenInPlace)
{
	int listener = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	std::string name = path("socket.png");
	ASSERT_LT(name.size(), sizeof address.sun_path);
	std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
	ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
	ASSERT_EQ(listen(listener, 1), 0);
	std::string received;
	std::thread reader([&] {
		int connection = accept(listener, nullptr, nullptr);
		char buffer[4096];
		ssize_t got;
		while ((got = read(connection, buffer, sizeof buffer)) > 0)
			received.append(buffer, size_t(got));
		close(connection);
	});
	zel::writePng(image, name);
	reader.join();
	close(listener);
	EXPECT_EQ(received.substr(1, 3), "PNG");
	struct stat status;
	ASSERT_EQ(lstat(name.c_str(), &status), 0);
	EXPECT_TRUE(S_ISSOCK(status.st_mode));
}

// A device is written in place and its errors reported; the node itself is never replaced.
TEST_F(OutputFiles, ADeviceIsWrittenInPlaceAndItsErrorsReported)
{
	std::string full = "/dev/full";
	if (geteuid() == 0) {
		// A node of our own, so a fault replaces nothing the system needs.
		full = path("full");
		ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
	}
	try {
		zel::writePng(image, full);
		ADD_FAILURE() << "wrote to " << full;
	} catch (const RunnerError &error) {
		EXPECT_EQ(error.kind(), RunnerError::Kind::file);
		EXPECT_EQ(std::string(error.what()), "Cannot write " + full + ": No space left on device");
	}
	struct stat status;
	ASSERT_EQ(lstat(full.c_str(), &status), 0);
	EXPECT_TRUE(S_ISCHR(status.st_mode));
	zel::writePng(image, "/dev/null");
}

// A name that is long but valid works, its temporary name staying within the limit; a new
// file gets the mode the umask gives, a replaced one keeps its own.
TEST_F(OutputFiles, LongNamesAndModesAreThoseOfAPlainFile)
{
	std::string longName = path(std::string(251, 'n') + ".png");
	zel::writePng(image, longName);
	EXPECT_EQ(zeltest::readPng(longName).width, 3u);
	EXPECT_THROW(zel::checkOutputWritable(path(std::string(256, 'n'))), RunnerError);

	mode_t previous = umask(027);
	zel::writePng(image, path("new.png"));
	umask(previous);
	EXPECT_EQ(fs::status(path("new.png")).permissions(), fs::perms(0640));
	std::ofstream(path("kept.png")) << "old";
	fs::permissions(path("kept.png"), fs::perms(0600));
	zel::writePng(image, path("kept.png"));
	EXPECT_EQ(fs::status(path("kept.png")).permissions(), fs::perms(0600));
	EXPECT_EQ(names().size(), 3u);
}

TEST_F(OutputFiles, TheCheckRefusesWhatAWriteWouldFail)
{
	fs::create_directories(path("folder"));
	fs::create_symlink(path("folder"), path("link-to-folder"));
	for (const std::string &bad : {path("folder"), path("link-to-folder"), path("missing/out.png"), path("out/"), std::string()}) {
		SCOPED_TRACE(bad);
		EXPECT_THROW(zel::checkOutputWritable(bad), RunnerError);
	}
	zel::checkOutputWritable(path("fine.png"));
	zel::checkOutputWritable("/dev/null");
	EXPECT_EQ(names(), (std::vector<std::string>{"folder", "link-to-folder"}));
}

// A temporary name says whose it is; names that only look like one say nothing, so the sweep
// after a killed run never takes them for one.
TEST_F(OutputFiles, ATemporaryNameGivesItsWritersProcessAndLookalikesGiveNone)
{
	std::string name;
	{
		zel::OutputFile file(path("out.png"));
		for (const std::string &found : names())
			name = found;
		ASSERT_EQ(zel::partialWriterOf(name), getpid()) << name;
	}
	// ".out.png.TAG-PID-RANDOM.partial"
	std::string pid = std::to_string(getpid());
	size_t at = name.find("-" + pid + "-");
	ASSERT_NE(at, std::string::npos) << name;
	std::string before = name.substr(0, at + 1), random = name.substr(at + pid.size() + 2, 12);
	EXPECT_EQ(zel::partialWriterOf(before + "4242-" + random + ".partial.mp4"), 4242);
	for (const std::string &lookalike : {
			 before + "0-" + random + ".partial", before + "04242-" + random + ".partial",
			 before + "12345678901-" + random + ".partial", before + "-" + random + ".partial",
			 before + "4242-" + random.substr(1) + ".partial", before + "4242-" + random + ".partial.a.b",
			 before + "4242-" + random + ".partial.", before + "4242-" + random, name.substr(1),
			 ".out.png.ffffffffff-4242-" + random + ".partial", "." + name.substr(at - 9),
			 std::string(".partial"), std::string("..partial"), std::string()}) {
		SCOPED_TRACE(lookalike);
		EXPECT_EQ(zel::partialWriterOf(lookalike), std::nullopt);
	}
}

// The name is walked as the kernel walks it: ".." after a link to a folder is that folder's
// parent, and what is missing on the way is left for the write to fail on.
TEST_F(OutputFiles, ANameIsResolvedAsTheKernelResolvesIt)
{
	fs::create_directories(path("real/sub"));
	fs::create_symlink("real/sub", path("deep"));
	fs::create_symlink("../sub", path("real/sub/up"));
	std::ofstream(path("file")) << "x";
	struct Case {
		std::string name, target;
		bool exists;
	} cases[] = {
		{path("deep/x.png"), path("real/sub/x.png"), false},
		{path("deep/../x.png"), path("real/x.png"), false},
		{path("./real/./sub/up/x.png"), path("real/sub/x.png"), false},
		{path("missing/../x.png"), path("missing/../x.png"), false},
		{path("real/../file"), path("file"), true},
		{"x.png", "x.png", false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		zel::OutputTarget target = zel::resolveOutput(c.name);
		EXPECT_EQ(target.path, c.target);
		EXPECT_EQ(target.exists, c.exists);
	}
	for (const char *bad : {"deep/..", "file/x.png", "deep/up/.."})
		EXPECT_THROW(zel::resolveOutput(path(bad)), RunnerError) << bad;
}

}  // namespace
