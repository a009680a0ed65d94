// runner/preview/ZelPreviewListener.h: the preview's web server with its own listening socket and
// connections. The web library parses and routes requests; this class binds the port
// exclusively, admits connections, and reads each one against a deadline, so that clients that
// send slowly (or not at all) cannot hold the server from the page:
// - a request's line, headers and body must arrive within `requestTime` of its start (of the
//   connection, for its first request); a kept-alive connection waits the library's keep-alive
//   time-out for its next request, and serves at most its keep-alive count;
// - a request without the token (see `markTrusted`) is the last on its connection;
// - at most `perAddressLimit` connections from one address (an IPv6 /64 counts as one) and
//   `totalLimit` in all; a thread is there for each, so an admitted connection never waits for
//   one;
// - when a limit is reached, the oldest connection that is not serving a request that carried
//   the token (one still reading its request, or idle) is closed to make room; with none such,
//   the new connection is closed.
// One thread calls bindExclusively, then start, then stopServing (or the destructor); `markTrusted` is called from
// a request's handlers, on the thread serving it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zel::preview {

struct ListenerLimits {
	// A few seconds: a page sends its largest request (a program as JSON, at most 3 MiB) in
	// that time at 600 KB/s, and a request on this machine takes milliseconds.
	std::chrono::milliseconds requestTime{5000};
	// A browser opens up to 6 connections to one server, and a page's stream holds one more:
	// two pages from one machine fit, with the 8 streams the preview allows.
	size_t perAddressLimit = 16;
	// Four addresses' worth; the threads that wait for them cost their stacks' address space.
	size_t totalLimit = 64;
};

class GuardedServer : public httplib::Server {
public:
	explicit GuardedServer(ListenerLimits limits = {});
	~GuardedServer() override;

	// Binds `host` and `port` (0: any free port) with no other socket sharing the port; returns
	// the port. Throws std::runtime_error: "port P is in use", or why the address cannot be
	// listened on.
	int bindExclusively(const std::string &host, int port);
	// Accepts and serves on threads of its own until stop.
	void start();
	// Closes the listening socket and every connection, and waits for their threads.
	void stopServing();

	// The request being served on this thread carried the token: its connection is not closed
	// to make room for others until that request is answered.
	static void markTrusted();

	struct Connection;

private:
	void acceptLoop();
	void serve(int socket, std::shared_ptr<Connection> connection);
	bool admit(const std::shared_ptr<Connection> &connection);
	void release(const std::shared_ptr<Connection> &connection);

	const ListenerLimits limits;
	int listening = -1;
	int stopFd = -1;
	std::thread acceptor;
	std::unique_ptr<httplib::ThreadPool> pool;

	std::mutex mutex;
	// Oldest first.
	std::list<std::shared_ptr<Connection>> connections;
};

}  // namespace zel::preview
