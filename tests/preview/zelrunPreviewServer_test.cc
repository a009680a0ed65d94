// tests/preview/zelrunPreviewServer_test.cc: the preview's web server against clients that do
// not play fair: the port taken by another preview, and clients that send their requests a byte
// at a time, from the page's own address and from another, and one still sending a body refused
// as too large.
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A `zelrun preview` of a small program; its address, and what it says on standard error.
class Preview {
public:
	Preview(const std::filesystem::path &program, int port)
	{
		int out[2], err[2];
		if (pipe(out) != 0 || pipe(err) != 0)
			throw std::runtime_error("pipe");
		child = fork();
		if (child == 0) {
			dup2(out[1], 1);
			dup2(err[1], 2);
			close(out[0]);
			close(out[1]);
			close(err[0]);
			close(err[1]);
			std::string portText = std::to_string(port);
			execl(ZELRUN, ZELRUN, "preview", "--shader", program.c_str(), "--port", portText.c_str(), "--fps", "10",
				"--width", "16", "--height", "16", static_cast<char *>(nullptr));
			_exit(127);
		}
		close(out[1]);
		close(err[1]);
		output = out[0];
		errors = err[0];
	}
	~Preview()
	{
		stop();
		close(output);
		close(errors);
	}

	// The first line on standard output, or what there is when it ends or 60 s pass.
	std::string firstLine()
	{
		std::string line;
		char c;
		pollfd item{output, POLLIN, 0};
		while (line.find('\n') == std::string::npos && poll(&item, 1, 60000) > 0 && read(output, &c, 1) == 1)
			line += c;
		return line;
	}
	// Its exit status once it ends by itself within `limit`, else -1 (and it is stopped).
	int exitWithin(std::chrono::seconds limit)
	{
		for (auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
			int status = 0;
			if (waitpid(child, &status, WNOHANG) == child) {
				child = -1;
				return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
			}
		}
		stop();
		return -1;
	}
	std::string errorText()
	{
		std::string text;
		char buffer[4096];
		pollfd item{errors, POLLIN, 0};
		for (ssize_t got; poll(&item, 1, 0) > 0 && (got = read(errors, buffer, sizeof buffer)) > 0;)
			text.append(buffer, size_t(got));
		return text;
	}
	int stop()
	{
		if (child <= 0)
			return -1;
		kill(child, SIGINT);
		int status = 0;
		waitpid(child, &status, 0);
		child = -1;
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}

private:
	pid_t child = -1;
	int output = -1, errors = -1;
};

class ZelrunPreviewServer : public testing::Test {
protected:
	void SetUp() override
	{
		folder = std::filesystem::temp_directory_path() / ("zelrun-preview-server-" + std::to_string(getpid()));
		std::filesystem::create_directories(folder);
		program = folder / "flat.glsl";
		std::ofstream(program) << "void mainImage(out vec4 fragColor, in vec2 fragCoord) { fragColor = vec4(0.5); }\n";
		preview = std::make_unique<Preview>(program, 0);
		std::string line = preview->firstLine();
		std::smatch match;
		ASSERT_TRUE(std::regex_search(line, match, std::regex("^http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]{64})\n$")))
			<< "printed: " << line << preview->errorText();
		port = std::stoi(match[1].str());
		token = match[2].str();
	}
	void TearDown() override
	{
		if (preview) {
			EXPECT_EQ(preview->stop(), 130);
		}
		std::filesystem::remove_all(folder);
	}

	std::filesystem::path folder, program;
	std::unique_ptr<Preview> preview;
	int port = 0;
	std::string token;
};

TEST_F(ZelrunPreviewServer, ASecondPreviewOnTheSamePortSaysItIsInUse)
{
	Preview second(program, port);
	EXPECT_EQ(second.exitWithin(60s), 1);
	EXPECT_NE(second.errorText().find("port " + std::to_string(port) + " is in use"), std::string::npos);
	// The first still answers every request itself.
	httplib::Client client("127.0.0.1", port);
	for (int i = 0; i < 10; ++i) {
		auto response = client.Get(("/state?token=" + token).c_str());
		ASSERT_TRUE(response);
		EXPECT_EQ(response->status, 200);
	}
}

// Clients that open connections from `source` and send a request's headers a byte at a time,
// opening another whenever the server closes one, until stopped.
class SlowClients {
public:
	SlowClients(int port, const char *source, size_t count) : port(port), source(source), sockets(count, -1)
	{
		thread = std::thread([this] { run(); });
	}
	~SlowClients()
	{
		stopping = true;
		thread.join();
		for (int fd : sockets)
			if (fd >= 0)
				close(fd);
	}
	size_t opened() const { return connections; }

private:
	int connect()
	{
		int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in from{}, to{};
		from.sin_family = to.sin_family = AF_INET;
		inet_pton(AF_INET, source, &from.sin_addr);
		inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
		to.sin_port = htons(uint16_t(port));
		if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0
			|| ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
			close(fd);
			return -1;
		}
		++connections;
		return fd;
	}
	void run()
	{
		const std::string request = "GET /state HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slow\r\nAccept: */*\r\n"
									"X-Padding: " + std::string(4000, 'x') + "\r\n\r\n";
		std::vector<size_t> sent(sockets.size(), 0);
		while (!stopping) {
			for (size_t i = 0; i < sockets.size(); ++i) {
				if (sockets[i] < 0) {
					sockets[i] = connect();
					sent[i] = 0;
					continue;
				}
				if (send(sockets[i], &request[sent[i] % request.size()], 1, MSG_NOSIGNAL) != 1) {
					close(sockets[i]);
					sockets[i] = -1;
				}
				++sent[i];
				// A byte from each every 200 ms, spread over the interval.
				std::this_thread::sleep_for(200ms / sockets.size());
			}
		}
	}

	const int port;
	const char *const source;
	std::vector<int> sockets;
	std::atomic<bool> stopping = false;
	std::atomic<size_t> connections = 0;
	std::thread thread;
};

TEST_F(ZelrunPreviewServer, ClientsSendingAByteAtATimeDoNotKeepThePageWaiting)
{
	// From the page's own address and from others (loopback answers from all of 127/8): more
	// than the server admits from one address, and more than it admits in all.
	std::vector<std::unique_ptr<SlowClients>> clients;
	for (const char *source : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
		clients.push_back(std::make_unique<SlowClients>(port, source, 24));
	// Until the slow clients have had time to fill whatever they can hold, and then through
	// several of the server's deadlines for a request.
	std::this_thread::sleep_for(2s);
	Clock::duration slowest{};
	for (auto until = Clock::now() + 12s; Clock::now() < until;) {
		httplib::Client client("127.0.0.1", port);
		client.set_connection_timeout(10, 0);
		client.set_read_timeout(10, 0);
		auto start = Clock::now();
		auto response = client.Get(("/state?token=" + token).c_str());
		auto took = Clock::now() - start;
		ASSERT_TRUE(response);
		EXPECT_EQ(response->status, 200);
		slowest = std::max(slowest, took);
		std::this_thread::sleep_for(250ms);
	}
	// A generous bound: a loaded machine can be slow, but not by the seconds a starved server
	// keeps a request waiting.
	EXPECT_LT(std::chrono::duration<double>(slowest).count(), 1.5) << "the slowest answer, in seconds";
	// The clients did keep at it (the server closed their connections and they came again).
	for (const std::unique_ptr<SlowClients> &from : clients)
		EXPECT_GT(from->opened(), 24u);
}

TEST_F(ZelrunPreviewServer, ABodyRefusedAsTooLargeIsAnsweredWhileTheClientIsStillSending)
{
	signal(SIGPIPE, SIG_IGN);
	int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(client, 0);
	// A small send buffer: what the client sends waits on the server's reading.
	int small = 16 << 10;
	setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
	timeval limit{10, 0};
	setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
	setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(uint16_t(port));
	inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
	ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
	// More than any request may hold: the answer comes before the body is all sent.
	const size_t bodySize = 4u << 20;
	std::string head = "POST /program?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
		+ "Content-Length: " + std::to_string(bodySize) + "\r\n\r\n";
	ASSERT_EQ(send(client, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
	const std::string chunk(64 << 10, 'x');
	for (size_t sent = 0; sent < bodySize; sent += chunk.size()) {
		// A client on a loaded machine falls behind the server's refusal.
		if (sent == (13u << 18))
			std::this_thread::sleep_for(700ms);
		for (size_t at = 0; at < chunk.size();) {
			ssize_t wrote = send(client, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
			ASSERT_GT(wrote, 0) << "at byte " << sent + at << ": " << std::strerror(errno);
			at += size_t(wrote);
		}
	}
	std::string answer;
	char buffer[4096];
	for (ssize_t got; (got = recv(client, buffer, sizeof buffer, 0)) > 0;)
		answer.append(buffer, size_t(got));
	EXPECT_EQ(errno == ECONNRESET, false);
	close(client);
	EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer.substr(0, 200);
}

}  // namespace
