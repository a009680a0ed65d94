// base/ZelTelemetry.cc
#include "base/ZelTelemetry.h"

#include "platform/ZelLog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <zmq.h>

namespace {

// Returns text that vasprintf allocates to fit, or null when formatting fails. The format
// attribute has the compiler check each call's arguments against its format string. The result is
// owned by the caller, which here means it goes on to reportError.
__attribute__((format(printf, 1, 2))) char *formatText(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	char *text = nullptr;
	// The pointer's content can't be relied on after a failed vasprintf, so it is set back to
	// null, which reportError recognises.
	if (vasprintf(&text, format, arguments) < 0)
		text = nullptr;
	va_end(arguments);
	return text;
}

// Hands the text to the caller when it gave a place for it, else logs and frees it. The
// caller's own file, line and function name the log entry.
void reportError(char *text, char **error, int line, const char *function)
{
	// When the error text itself could not be made, nothing is logged and the caller's `error`
	// place keeps what it held.
	if (!text)
		return;
	// Ownership moves with the pointer: the text must not be freed here, and whatever `*error`
	// pointed to before is overwritten without being freed.
	if (error) {
		*error = text;
		return;
	}
	ZelLog(__FILE_NAME__, line, function, "%s", text);
	free(text);
}

}

void zelInitMessageWithString(zmq_msg_t *message, const char *string)
{
	// The terminating zero is sent as well: "abc" makes a part of 4 bytes, "" one of 1 byte and
	// null one of 0 bytes, so the receiver can tell null from empty text.
	size_t size = string ? strlen(string) + 1 : 0;
	zmq_msg_init_size(message, size);
	if (size)
		memcpy(zmq_msg_data(message), string, size);
}

void zelInitMessageWithInt(zmq_msg_t *message, int value)
{
	zmq_msg_init_size(message, sizeof value);
	memcpy(zmq_msg_data(message), &value, sizeof value);
}

void zelInitMessageWithBool(zmq_msg_t *message, bool value)
{
	zmq_msg_init_size(message, 1);
	*static_cast<char *>(zmq_msg_data(message)) = value ? 1 : 0;
}

char *zelCopyStringFromMessage(zmq_msg_t *message)
{
	size_t size = zmq_msg_size(message);
	// An empty part stands for a null text, the reverse of zelInitMessageWithString.
	if (size == 0)
		return nullptr;
	// One byte more than sent, so a peer that leaves out the terminating zero can't make us
	// read past the copy.
	char *copy = static_cast<char *>(malloc(size + 1));
	if (!copy)
		return nullptr;
	memcpy(copy, zmq_msg_data(message), size);
	copy[size] = 0;
	return copy;
}

bool ZelTelemetry_hasMoreToReceive(void *socket)
{
	int more = 0;
	size_t moreSize = sizeof more;
	// A failed query reads as "no more parts", so a loop that receives while this is true ends
	// instead of blocking on a broken socket.
	if (zmq_getsockopt(socket, ZMQ_RCVMORE, &more, &moreSize) != 0)
		return false;
	return more != 0;
}

// Null comes back for a failed receive and for an empty part alike; only the first reports an
// error, so a caller that must tell them apart passes `error`.
char *zelReceiveAndCopyString(void *socket, char **error)
{
	zmq_msg_t message;
	zmq_msg_init(&message);
	if (zmq_msg_recv(&message, socket, 0) == -1) {
		// Saved at once, because the calls that follow, such as the formatting, may change errno.
		int number = errno;
		char *text = number == EAGAIN
			? formatText("The connection between the composition and runner timed out when trying to receive a message")
			: formatText("The connection between the composition and runner failed when trying to receive a message (%s)",
				zmq_strerror(number));
		reportError(text, error, __LINE__, __func__);
		zmq_msg_close(&message);
		return nullptr;
	}
	// The copy has to be made before the close, which releases the bytes it is read from.
	char *copy = zelCopyStringFromMessage(&message);
	zmq_msg_close(&message);
	return copy;
}

// Receives into a message first and checks its size before touching `data`, so the caller gets a
// whole value or zeros, never part of one. The integer and boolean receivers below rely on this.
void zelReceiveBlocking(void *socket, void *data, size_t dataSize, char **error)
{
	zmq_msg_t message;
	zmq_msg_init(&message);
	char *text = nullptr;
	if (zmq_msg_recv(&message, socket, 0) == -1) {
		int number = errno;
		if (number == ETERM)
			text = formatText("The connection between the composition and runner failed because the context was terminated when trying to receive a message");
		else if (number == EAGAIN)
			text = formatText("The connection between the composition and runner timed out when trying to receive a message");
		else
			text = formatText("The connection between the composition and runner failed when trying to receive a message (%s)",
				zmq_strerror(number));
	} else {
		size_t receivedSize = zmq_msg_size(&message);
		// The size must match exactly: a 1-byte boolean that arrives where a 4-byte integer is
		// expected is reported as an error, not widened.
		if (receivedSize == dataSize) {
			memcpy(data, zmq_msg_data(&message), dataSize);
			zmq_msg_close(&message);
			return;
		}
		text = formatText("A wrong-sized message was received in the connection between the composition and runner (expected %lu bytes, received %lu bytes)",
			(unsigned long)dataSize, (unsigned long)receivedSize);
	}
	reportError(text, error, __LINE__, __func__);
	zmq_msg_close(&message);
	// Both kinds of failure end here, so zelReceiveInt then returns 0 and zelReceiveBool false.
	// Those are also valid values; only the reported error sets them apart.
	memset(data, 0, dataSize);
}

int zelReceiveInt(void *socket, char **error)
{
	int value = 0;
	zelReceiveBlocking(socket, &value, sizeof value, error);
	return value;
}

bool zelReceiveBool(void *socket, char **error)
{
	// Received as a plain byte, since a bool may only hold 0 or 1 while a peer can send any value;
	// 2, for example, reads as true.
	unsigned char value = 0;
	zelReceiveBlocking(socket, &value, 1, error);
	return value != 0;
}

uint64_t zelReceiveUnsignedInt64(void *socket, char **error)
{
	uint64_t value = 0;
	zelReceiveBlocking(socket, &value, sizeof value, error);
	return value;
}

void zelSend(const char *name, void *socket, int type, zmq_msg_t *messages, unsigned int messageCount,
	bool isNonBlocking, char **error)
{
	int dontWait = isNonBlocking ? ZMQ_DONTWAIT : 0;
	zmq_msg_t typeMessage;
	zelInitMessageWithInt(&typeMessage, type);

	int failedNumber = 0;
	// ZMQ_SNDMORE ties the parts into one message and must be missing from the last. Without
	// arguments the type part is itself the last.
	if (zmq_msg_send(&typeMessage, socket, dontWait | (messageCount > 0 ? ZMQ_SNDMORE : 0)) == -1)
		failedNumber = errno;
	// Stops at the first part that fails. With two arguments, part 0 is sent with ZMQ_SNDMORE and
	// part 1 without it, which completes the message.
	for (unsigned int i = 0; failedNumber == 0 && i < messageCount; ++i) {
		int more = i + 1 < messageCount ? ZMQ_SNDMORE : 0;
		if (zmq_msg_send(&messages[i], socket, dontWait | more) == -1)
			failedNumber = errno;
	}

	// A sent part is already empty, so closing every part is right either way.
	zmq_msg_close(&typeMessage);
	for (unsigned int i = 0; i < messageCount; ++i)
		zmq_msg_close(&messages[i]);

	if (failedNumber == 0)
		return;
	const char *socketName = name ? name : "";
	char *text = failedNumber == EAGAIN
		? formatText("The connection between the composition and runner timed out when trying to send a message of type %i on '%s'",
			type, socketName)
		: formatText("The connection between the composition and runner failed when trying to send a message of type %i on '%s' (%s)",
			type, socketName, zmq_strerror(failedNumber));
	// Reached only on failure and after the parts are closed; the text is built from the saved
	// error number, which the closing can't disturb.
	reportError(text, error, __LINE__, __func__);
}
