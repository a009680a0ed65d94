// fuzz/FuzzMessageFraming.cc: the receive side of the message framing fed arbitrary
// multi-part messages over a real ZeroMQ pair in this process. The input gives the parts
// (each a length byte and that many bytes) and then the order in which the receiver asks
// for texts, integers, booleans and 64-bit integers, as a control loop decodes a request
// whose parts may be missing, extra or of the wrong size. What was decoded is sent back as
// a reply, which the other end must receive whole.
#include "base/ZelTelemetry.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <zmq.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Pair {
	void *context = zmq_ctx_new();
	void *runner = zmq_socket(context, ZMQ_PAIR);
	void *composition = zmq_socket(context, ZMQ_PAIR);
	Pair()
	{
		// A receive with nothing waiting is a fault of the framing, not a hang of the target.
		int timeout = 2000;
		for (void *socket : {runner, composition}) {
			zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
			zmq_setsockopt(socket, ZMQ_SNDTIMEO, &timeout, sizeof timeout);
		}
		if (zmq_bind(composition, "inproc://zel-fuzz-control") != 0
			|| zmq_connect(runner, "inproc://zel-fuzz-control") != 0) {
			fprintf(stderr, "no in-process pair: %s\n", zmq_strerror(zmq_errno()));
			abort();
		}
	}
};

Pair &pair()
{
	static Pair *pair = new Pair;
	return *pair;
}

void fail(const char *what)
{
	fprintf(stderr, "%s\n", what);
	abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider input(data, size);
	std::vector<std::string> parts;
	size_t partCount = input.ConsumeIntegralInRange<size_t>(1, 12);
	for (size_t i = 0; i < partCount; ++i)
		parts.push_back(input.ConsumeBytesAsString(input.ConsumeIntegral<uint8_t>()));
	std::vector<uint8_t> asks = input.ConsumeRemainingBytes<uint8_t>();

	Pair &sockets = pair();
	for (size_t i = 0; i < parts.size(); ++i)
		if (zmq_send(sockets.runner, parts[i].data(), parts[i].size(), i + 1 < parts.size() ? ZMQ_SNDMORE : 0) < 0)
			fail("the runner end could not send");

	// Part 0 is the code; a code of another size reads as 0 with an error.
	char *error = nullptr;
	int code = zelReceiveInt(sockets.composition, &error);
	free(error);

	std::vector<zmq_msg_t> reply;
	size_t asked = 0;
	while (ZelTelemetry_hasMoreToReceive(sockets.composition)) {
		uint8_t ask = asked < asks.size() ? asks[asked] : 0;
		++asked;
		char **errorPlace = (ask & 4) ? &error : nullptr;
		error = nullptr;
		zmq_msg_t message;
		switch (ask & 3) {
		case 0: {
			char *text = zelReceiveAndCopyString(sockets.composition, errorPlace);
			zelInitMessageWithString(&message, text);
			free(text);
			break;
		}
		case 1:
			zelInitMessageWithInt(&message, zelReceiveInt(sockets.composition, errorPlace));
			break;
		case 2:
			zelInitMessageWithBool(&message, zelReceiveBool(sockets.composition, errorPlace));
			break;
		default: {
			uint64_t value = zelReceiveUnsignedInt64(sockets.composition, errorPlace);
			zmq_msg_init_size(&message, sizeof value);
			memcpy(zmq_msg_data(&message), &value, sizeof value);
			break;
		}
		}
		free(error);
		reply.push_back(message);
	}
	if (asked + 1 != parts.size())
		fail("the receiver saw another number of parts than were sent");

	error = nullptr;
	zelSend("fuzz reply", sockets.composition, code, reply.data(), static_cast<unsigned int>(reply.size()), false, &error);
	if (error)
		fail(error);

	// The reply arrives whole: the code and exactly as many parts.
	char buffer[512];
	size_t received = 0;
	int more = 1;
	while (more) {
		if (zmq_recv(sockets.runner, buffer, sizeof buffer, 0) < 0)
			fail("the reply did not arrive");
		++received;
		size_t moreSize = sizeof more;
		zmq_getsockopt(sockets.runner, ZMQ_RCVMORE, &more, &moreSize);
	}
	if (received != reply.size() + 1)
		fail("the reply arrived with another number of parts");
	return 0;
}
