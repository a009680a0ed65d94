// Message framing over real ZeroMQ sockets: a PAIR of sockets over inproc in one context.
#include "base/ZelTelemetry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zmq.h>

namespace {

// Checks the wire format of messages from both ends. The fixture joins a sender and a receiver in
// one context. Some tests send through zelSend and look at the raw parts with receiveAll, others
// send bytes with sendRaw and read them with the typed receive functions. A message is an int type
// code followed by its arguments, one part apiece, so readers must take the parts in that order.
// Failures come back as text that the test frees, beside a neutral return value.
class Framing : public testing::Test
{
protected:
	void SetUp() override
	{
		// An inproc name is known only within its context, so both sockets must be made from this
		// one.
		context = zmq_ctx_new();
		receiver = zmq_socket(context, ZMQ_PAIR);
		sender = zmq_socket(context, ZMQ_PAIR);
		ASSERT_EQ(zmq_bind(receiver, "inproc://framing"), 0);
		ASSERT_EQ(zmq_connect(sender, "inproc://framing"), 0);
		int timeout = 5000;
		// After five seconds without a message a receive fails, so a lost message fails the test
		// instead of hanging it.
		zmq_setsockopt(receiver, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
	}

	void TearDown() override
	{
		// zmq_ctx_term blocks until the context's sockets are closed, so a test that opens more of
		// them must close them itself.
		zmq_close(sender);
		zmq_close(receiver);
		zmq_ctx_term(context);
	}

	// Goes round zelSend, so a test can choose part sizes and flags that don't fit what the
	// receiver expects.
	void sendRaw(const void *bytes, size_t size, bool more = false)
	{
		ASSERT_EQ(zmq_send(sender, bytes, size, more ? ZMQ_SNDMORE : 0), int(size));
	}

	// Every part of one message, with the more flag of each.
	std::vector<std::pair<std::string, bool>> receiveAll()
	{
		std::vector<std::pair<std::string, bool>> parts;
		do {
			zmq_msg_t part;
			zmq_msg_init(&part);
			EXPECT_NE(zmq_msg_recv(&part, receiver, 0), -1);
			// Copied by size, not up to a zero, so terminating zeros stay in the text; the copy
			// must come before the close that releases the data.
			parts.emplace_back(std::string(static_cast<char *>(zmq_msg_data(&part)), zmq_msg_size(&part)), zmq_msg_more(&part));
			zmq_msg_close(&part);
		} while (parts.back().second);
		return parts;
	}

	void *context = nullptr;
	void *receiver = nullptr;
	void *sender = nullptr;
};

struct TextCase
{
	const char *sent;
	// Bytes on the wire with the terminating zero: "Top" is 3 + 1 = 4, the empty text 1, and an
	// absent one 0, which is how the last two are told apart.
	size_t partSize;
};
class FramingText : public Framing, public testing::WithParamInterface<TextCase> {};

TEST_P(FramingText, TextsKeepTheirTerminatingZeroAndAbsentIsAnEmptyPart)
{
	zmq_msg_t part;
	zelInitMessageWithString(&part, GetParam().sent);
	EXPECT_EQ(zmq_msg_size(&part), GetParam().partSize);
	zelSend("test", sender, 3, &part, 1, false, nullptr);

	auto parts = receiveAll();
	// The type code and the one argument.
	ASSERT_EQ(parts.size(), 2u);
	EXPECT_EQ(parts[1].first.size(), GetParam().partSize);

	// The first send took the part over, so the second message needs a newly initialised one.
	zelInitMessageWithString(&part, GetParam().sent);
	zelSend("test", sender, 3, &part, 1, false, nullptr);
	char *error = nullptr;
	EXPECT_EQ(zelReceiveInt(receiver, &error), 3);
	char *received = zelReceiveAndCopyString(receiver, &error);
	EXPECT_EQ(error, nullptr);
	if (GetParam().sent)
		EXPECT_STREQ(received, GetParam().sent);
	else
		EXPECT_EQ(received, nullptr);
	free(received);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramingText, testing::Values(
	TextCase{nullptr, 0}, TextCase{"", 1}, TextCase{"Top", 4},
	TextCase{"a text long enough that ZeroMQ keeps it outside the message object itself", 74}));

TEST_F(Framing, ATextSentWithoutItsZeroIsStillTerminated)
{
	sendRaw("abc", 3);
	char *received = zelReceiveAndCopyString(receiver, nullptr);
	ASSERT_NE(received, nullptr);
	EXPECT_STREQ(received, "abc");
	free(received);
}

TEST_F(Framing, FixedSizeValuesAndTheirWrongSizes)
{
	unsigned char two = 2;
	sendRaw(&two, 1);
	EXPECT_TRUE(zelReceiveBool(receiver, nullptr));

	// Eight different bytes, so a shortened or reordered copy would not compare equal.
	uint64_t big = 0x0102030405060708ull;
	sendRaw(&big, sizeof big);
	EXPECT_EQ(zelReceiveUnsignedInt64(receiver, nullptr), big);

	sendRaw(&two, 1);
	char *error = nullptr;
	EXPECT_EQ(zelReceiveInt(receiver, &error), 0);
	ASSERT_NE(error, nullptr);
	EXPECT_STREQ(error, "A wrong-sized message was received in the connection between the composition and runner "
		"(expected 4 bytes, received 1 bytes)");
	free(error);

	int minusOne = -1;
	// Every byte of -1 is nonzero, so the false below comes from the size check and not from the
	// bytes received.
	sendRaw(&minusOne, sizeof minusOne);
	error = nullptr;
	EXPECT_FALSE(zelReceiveBool(receiver, &error));
	ASSERT_NE(error, nullptr);
	EXPECT_NE(strstr(error, "(expected 1 bytes, received 4 bytes)"), nullptr);
	free(error);
}

TEST_F(Framing, ATimedOutReceiveGivesItsTextAndNeutralValues)
{
	// Replaces the fixture's five seconds with 10 ms, as nothing is sent here and the wait is
	// certain to run out.
	int timeout = 10;
	zmq_setsockopt(receiver, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
	char *error = nullptr;
	EXPECT_EQ(zelReceiveAndCopyString(receiver, &error), nullptr);
	EXPECT_STREQ(error, "The connection between the composition and runner timed out when trying to receive a message");
	free(error);
	error = nullptr;
	EXPECT_EQ(zelReceiveUnsignedInt64(receiver, &error), 0u);
	EXPECT_STREQ(error, "The connection between the composition and runner timed out when trying to receive a message");
	free(error);
}

TEST_F(Framing, WithoutAnErrorPlaceTheFailureIsLogged)
{
	int timeout = 10;
	zmq_setsockopt(receiver, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
	testing::internal::CaptureStderr();
	EXPECT_EQ(zelReceiveInt(receiver, nullptr), 0);
	std::string logged = testing::internal::GetCapturedStderr();
	EXPECT_NE(logged.find("timed out when trying to receive a message"), std::string::npos) << logged;
	EXPECT_NE(logged.find("ZelTelemetry.cc"), std::string::npos) << logged;
}

TEST_F(Framing, SendFlagsEveryPartButTheLastAsMore)
{
	zelSend("test", sender, 8, nullptr, 0, false, nullptr);
	auto parts = receiveAll();
	ASSERT_EQ(parts.size(), 1u);
	int code;
	memcpy(&code, parts[0].first.data(), sizeof code);
	EXPECT_EQ(code, 8);

	zmq_msg_t arguments[3];
	zelInitMessageWithString(&arguments[0], "Top");
	zelInitMessageWithInt(&arguments[1], -7);
	zelInitMessageWithBool(&arguments[2], true);
	zelSend("test", sender, 3, arguments, 3, false, nullptr);
	parts = receiveAll();
	ASSERT_EQ(parts.size(), 4u);
	for (int i = 0; i < 3; ++i)
		EXPECT_TRUE(parts[i].second) << i;
	EXPECT_FALSE(parts[3].second);
	// The explicit length 4 takes in the terminating zero, which std::string("Top") would drop.
	EXPECT_EQ(parts[1].first, std::string("Top", 4));
	int value;
	memcpy(&value, parts[2].first.data(), sizeof value);
	EXPECT_EQ(value, -7);
	EXPECT_EQ(parts[3].first, std::string("\1", 1));
}

TEST_F(Framing, AFailedSendClosesEveryPartAndNamesTheSocket)
{
	// A PUSH socket with no peer can't queue anything without waiting.
	void *lonely = zmq_socket(context, ZMQ_PUSH);
	zmq_msg_t arguments[2];
	zelInitMessageWithString(&arguments[0], "a text long enough to be allocated outside the message object, so a leak shows");
	zelInitMessageWithString(&arguments[1], "another text long enough to be allocated outside the message object");
	char *error = nullptr;
	zelSend("ZelTelemetry", lonely, 7, arguments, 2, true, &error);
	ASSERT_NE(error, nullptr);
	EXPECT_STREQ(error, "The connection between the composition and runner timed out when trying to send a message of type 7 on 'ZelTelemetry'");
	free(error);

	zmq_close(lonely);

	// A subscriber can't send at all.
	void *subscriber = zmq_socket(context, ZMQ_SUB);
	zelInitMessageWithString(&arguments[0], "a text long enough to be allocated outside the message object, so a leak shows");
	error = nullptr;
	zelSend("ZelControl", subscriber, 2, arguments, 1, false, &error);
	zmq_close(subscriber);
	ASSERT_NE(error, nullptr);
	// rfind from position 0 matches at the start only; the reason in the parentheses is left
	// unchecked.
	EXPECT_EQ(std::string(error).rfind("The connection between the composition and runner failed when trying to send a message of type 2 on 'ZelControl' (", 0), 0u) << error;
	free(error);
}

TEST_F(Framing, MoreToReceiveFollowsTheMessage)
{
	int one = 1;
	sendRaw(&one, sizeof one, true);
	// Length 2 sends the zero after the x as well.
	sendRaw("x", 2);
	EXPECT_EQ(zelReceiveInt(receiver, nullptr), 1);
	EXPECT_TRUE(ZelTelemetry_hasMoreToReceive(receiver));
	free(zelReceiveAndCopyString(receiver, nullptr));
	EXPECT_FALSE(ZelTelemetry_hasMoreToReceive(receiver));
}

}
