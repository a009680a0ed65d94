// runner/preview/ZelPreviewListener.cc: see the header. The web library's own accept loop reads each
// connection on a thread of a fixed pool with a time-out per read only, so twenty clients
// sending a byte every few seconds held every thread; and its default socket options set
// SO_REUSEPORT, so a second server on the same port took half of the first one's requests.
#include "runner/preview/ZelPreviewListener.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zel::preview {

using Clock = std::chrono::steady_clock;

struct GuardedServer::Connection {
	int socket = -1;
	std::string address;
	int port = 0;
	std::string key;  // what the per-address limit counts by
	Clock::time_point accepted;
	// Serving a request that carried the token: not closed to make room.
	std::atomic<bool> trusted = false;
	bool closing = false;  // guarded by the server's mutex
};

namespace {

thread_local GuardedServer::Connection *current = nullptr;

// The address as text and the key it is counted under: an IPv4 address (also when mapped into
// IPv6), or the first 64 bits of an IPv6 one, which one host can change at will.
void describePeer(const sockaddr_storage &peer, std::string &address, int &port, std::string &key)
{
	char text[INET6_ADDRSTRLEN] = "";
	if (peer.ss_family == AF_INET) {
		const auto &v4 = reinterpret_cast<const sockaddr_in &>(peer);
		inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
		port = ntohs(v4.sin_port);
		address = key = text;
		return;
	}
	const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(peer);
	inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
	port = ntohs(v6.sin6_port);
	address = text;
	if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
		inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
		key = text;
		return;
	}
	in6_addr prefix = v6.sin6_addr;
	std::memset(&prefix.s6_addr[8], 0, 8);
	inet_ntop(AF_INET6, &prefix, text, sizeof text);
	key = std::string(text) + "/64";
}

// Waits until `socket` has `events` or the deadline passes, or the server stops (false).
bool waitFor(int socket, short events, int stopFd, Clock::time_point deadline)
{
	for (;;) {
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
		if (left <= 0)
			return false;
		pollfd items[2] = {{socket, events, 0}, {stopFd, POLLIN, 0}};
		int ready = poll(items, 2, int(std::min<long long>(left + 1, 1000000)));
		if (ready < 0 && errno == EINTR)
			continue;
		if (ready <= 0 || items[1].revents)
			return false;
		return items[0].revents != 0;
	}
}

// A connection as the web library reads and writes it: reads are buffered and end at the
// request's deadline, or once the request has read more than any request may hold.
class DeadlineStream final : public httplib::Stream {
public:
	DeadlineStream(int socket, int stopFd, const GuardedServer::Connection &connection, std::chrono::milliseconds writeTime)
		: fd(socket), stopFd(stopFd), connection(connection), writeTime(writeTime)
	{
	}

	void beginRequest(Clock::time_point readDeadline, size_t readBudget)
	{
		deadline = readDeadline;
		budget = readBudget;
	}
	// The request read all a request may hold: what the client still sends is its own.
	bool overran() const { return budget == 0; }
	// Whether the next request starts before `until`.
	bool waitForRequest(Clock::time_point until) { return start < end || waitFor(fd, POLLIN, stopFd, until); }

	bool is_readable() const override { return start < end || waitFor(fd, POLLIN, stopFd, deadline); }
	bool is_writable() const override { return waitFor(fd, POLLOUT, stopFd, Clock::now() + writeTime); }

	ssize_t read(char *ptr, size_t size) override
	{
		if (start == end) {
			if (budget == 0 || !waitFor(fd, POLLIN, stopFd, deadline))
				return -1;
			ssize_t got = recv(fd, buffer, std::min(sizeof buffer, budget), MSG_DONTWAIT);
			while (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
				if (!waitFor(fd, POLLIN, stopFd, deadline))
					return -1;
				got = recv(fd, buffer, std::min(sizeof buffer, budget), MSG_DONTWAIT);
			}
			if (got <= 0)
				return got;
			budget -= size_t(got);
			start = 0;
			end = size_t(got);
		}
		size_t taken = std::min(size, end - start);
		std::memcpy(ptr, buffer + start, taken);
		start += taken;
		return ssize_t(taken);
	}

	// Never blocks past the write time-out: a client that stops reading a large answer would
	// otherwise hold its thread in send() for good.
	ssize_t write(const char *ptr, size_t size) override
	{
		for (Clock::time_point until = Clock::now() + writeTime;;) {
			if (!waitFor(fd, POLLOUT, stopFd, until))
				return -1;
			ssize_t sent = send(fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
			if (sent >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
				return sent;
		}
	}

	void get_remote_ip_and_port(std::string &ip, int &port) const override
	{
		ip = connection.address;
		port = connection.port;
	}
	void get_local_ip_and_port(std::string &ip, int &port) const override
	{
		sockaddr_storage local{};
		socklen_t length = sizeof local;
		std::string key;
		if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0)
			describePeer(local, ip, port, key);
	}
	socket_t socket() const override { return fd; }

private:
	const int fd, stopFd;
	const GuardedServer::Connection &connection;
	const std::chrono::milliseconds writeTime;
	Clock::time_point deadline;
	size_t budget = 0;
	char buffer[4096];
	size_t start = 0, end = 0;
};

}  // namespace

GuardedServer::GuardedServer(ListenerLimits limits) : limits(limits)
{
	stopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
	if (stopFd < 0)
		throw std::runtime_error(std::string("Cannot make an eventfd: ") + std::strerror(errno));
}

GuardedServer::~GuardedServer()
{
	stopServing();
	close(stopFd);
}

int GuardedServer::bindExclusively(const std::string &host, int port)
{
	addrinfo hints{};
	hints.ai_family = AF_UNSPEC;
	hints.ai_socktype = SOCK_STREAM;
	hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
	addrinfo *found = nullptr;
	std::string service = std::to_string(port);
	if (int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0)
		throw std::runtime_error("Cannot listen on " + host + ": " + gai_strerror(error));
	std::unique_ptr<addrinfo, void (*)(addrinfo *)> addresses(found, freeaddrinfo);
	int lastError = EADDRNOTAVAIL;
	for (addrinfo *at = found; at; at = at->ai_next) {
		int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
		if (fd < 0) {
			lastError = errno;
			continue;
		}
		// SO_REUSEADDR lets a preview start again at once on the port of one just stopped
		// (its connections in TIME_WAIT); Linux still refuses it while another socket listens
		// there. SO_REUSEPORT, which would share the port, is never set.
		int yes = 1;
		setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
		if (::bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, 64) == 0) {
			listening = fd;
			break;
		}
		lastError = errno;
		close(fd);
	}
	if (listening < 0) {
		if (lastError == EADDRINUSE)
			throw std::runtime_error("port " + service + " is in use");
		throw std::runtime_error("Cannot listen on " + host + " port " + service + ": " + std::strerror(lastError));
	}
	sockaddr_storage bound{};
	socklen_t length = sizeof bound;
	getsockname(listening, reinterpret_cast<sockaddr *>(&bound), &length);
	// The library's handlers read it to know the server is running (a chunked response ends
	// when it is closed).
	svr_sock_ = listening;
	return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(bound).sin6_port)
									   : ntohs(reinterpret_cast<sockaddr_in &>(bound).sin_port);
}

void GuardedServer::start()
{
	pool = std::make_unique<httplib::ThreadPool>(limits.totalLimit);
	acceptor = std::thread([this] { acceptLoop(); });
}

void GuardedServer::stopServing()
{
	if (listening < 0)
		return;
	svr_sock_ = INVALID_SOCKET;
	uint64_t one = 1;
	ssize_t ignored = write(stopFd, &one, sizeof one);
	(void)ignored;
	if (acceptor.joinable())
		acceptor.join();
	if (pool)
		pool->shutdown();
	pool.reset();
	close(listening);
	listening = -1;
}

void GuardedServer::markTrusted()
{
	if (current)
		current->trusted = true;
}

void GuardedServer::acceptLoop()
{
	for (;;) {
		pollfd items[2] = {{listening, POLLIN, 0}, {stopFd, POLLIN, 0}};
		if (poll(items, 2, -1) < 0) {
			if (errno == EINTR)
				continue;
			return;
		}
		if (items[1].revents)
			return;
		sockaddr_storage peer{};
		socklen_t length = sizeof peer;
		int fd = accept4(listening, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
		if (fd < 0) {
			// Out of descriptors: the connection stays queued until one is free.
			if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
				waitFor(stopFd, POLLIN, stopFd, Clock::now() + std::chrono::milliseconds(10));
			continue;
		}
		int yes = 1;
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
		auto connection = std::make_shared<Connection>();
		connection->socket = fd;
		connection->accepted = Clock::now();
		describePeer(peer, connection->address, connection->port, connection->key);
		if (!admit(connection)) {
			close(fd);
			continue;
		}
		pool->enqueue([this, fd, connection] { serve(fd, connection); });
	}
}

bool GuardedServer::admit(const std::shared_ptr<Connection> &connection)
{
	std::lock_guard lock(mutex);
	// Makes room by closing the oldest connection not serving a trusted request, among those
	// `counts` picks; false when there is none. Its thread sees the end and releases it.
	auto makeRoom = [&](auto counts) {
		for (const std::shared_ptr<Connection> &held : connections)
			if (!held->trusted && !held->closing && counts(*held)) {
				held->closing = true;
				shutdown(held->socket, SHUT_RDWR);
				return true;
			}
		return false;
	};
	size_t open = 0, fromAddress = 0;
	for (const std::shared_ptr<Connection> &held : connections)
		if (!held->closing) {
			++open;
			fromAddress += held->key == connection->key;
		}
	if (fromAddress >= limits.perAddressLimit
		&& !makeRoom([&](const Connection &held) { return held.key == connection->key; }))
		return false;
	else if (fromAddress < limits.perAddressLimit && open >= limits.totalLimit
		&& !makeRoom([](const Connection &) { return true; }))
		return false;
	connections.push_back(connection);
	return true;
}

void GuardedServer::release(const std::shared_ptr<Connection> &connection)
{
	std::lock_guard lock(mutex);
	connections.remove(connection);
}

void GuardedServer::serve(int socket, std::shared_ptr<Connection> connection)
{
	DeadlineStream stream(socket, stopFd, *connection, std::chrono::milliseconds(write_timeout_sec_ * 1000 + write_timeout_usec_ / 1000));
	current = connection.get();
	// A request may carry the largest body plus its line and headers.
	size_t readBudget = payload_max_length_ + (64u << 10);
	for (size_t served = 0; served < keep_alive_max_count_; ++served) {
		Clock::time_point deadline;
		if (served == 0) {
			deadline = connection->accepted + limits.requestTime;
		} else {
			if (!stream.waitForRequest(Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_)))
				break;
			deadline = Clock::now() + limits.requestTime;
		}
		stream.beginRequest(deadline, readBudget);
		bool closeConnection = served + 1 == keep_alive_max_count_, closed = false;
		bool kept = process_request(stream, closeConnection, closed, nullptr);
		// A request refused for want of the token ends its connection: its body, never read,
		// would be taken for the next request.
		bool trusted = connection->trusted.exchange(false);
		{
			std::lock_guard lock(mutex);
			if (connection->closing)
				kept = false;
		}
		// A body refused as too large was not all read: the rest is not a request.
		if (!kept || closed || !trusted || stream.overran())
			break;
	}
	current = nullptr;
	// Closed with unread bytes, the socket would send a reset, which can reach the client
	// before it has read the answer, and fails a client still sending (a body refused as too
	// large) in its write: what it still sends is read after the end of the answer is sent,
	// as much as a request may hold, for a request's time, until the client closes.
	shutdown(socket, SHUT_WR);
	char discard[4096];
	size_t drained = 0;
	for (auto until = Clock::now() + limits.requestTime; drained < readBudget && waitFor(socket, POLLIN, stopFd, until);) {
		ssize_t got = recv(socket, discard, sizeof discard, MSG_DONTWAIT);
		if (got < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (got <= 0)
			break;
		drained += size_t(got);
	}
	release(connection);
	close(socket);
}

}  // namespace zel::preview
