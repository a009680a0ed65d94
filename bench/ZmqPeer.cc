// bench/ZmqPeer.cc: zel_bench_zmq_peer ENDPOINT, the far side of the control round trip's
// floor in a process of its own, as the composition is: a bare ZeroMQ reply socket bound to
// ENDPOINT that answers each request with its code and the value "640" (the part sizes of
// request 17's reply), until a request whose code is -1. Exit 1 when it cannot bind.
#include <zmq.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: %s ENDPOINT\n", argv[0]);
		return 2;
	}
	void *context = zmq_ctx_new();
	void *reply = zmq_socket(context, ZMQ_REP);
	if (zmq_bind(reply, argv[1]) != 0) {
		std::fprintf(stderr, "%s: cannot bind %s: %s\n", argv[0], argv[1], zmq_strerror(zmq_errno()));
		return 1;
	}
	char buffer[256];
	for (;;) {
		int more = 1;
		int32_t first = -1;
		bool gotFirst = false;
		while (more) {
			int got = zmq_recv(reply, buffer, sizeof buffer, 0);
			if (got < 0)
				return 1;
			if (!gotFirst && size_t(got) >= sizeof first)
				std::memcpy(&first, buffer, sizeof first);
			gotFirst = true;
			size_t moreSize = sizeof more;
			zmq_getsockopt(reply, ZMQ_RCVMORE, &more, &moreSize);
		}
		zmq_send(reply, &first, sizeof first, ZMQ_SNDMORE);
		zmq_send(reply, "640", 4, 0);
		if (first == -1)
			break;
	}
	zmq_close(reply);
	zmq_ctx_term(context);
	return 0;
}
