// base/ZelZmq.cc
#include "base/ZelZmq.h"

#include <dlfcn.h>
#include <zmq.h>

#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

#ifndef ZEL_ZMQ_LIBRARY
// Taken only when the build has not defined another library name or path.
#define ZEL_ZMQ_LIBRARY "libzmq.so.5"
#endif

namespace {

// Every ZeroMQ function the project calls: its name and how it is called.
#define ZEL_ZMQ_FUNCTIONS(X) \
	X(zmq_errno) \
	X(zmq_strerror) \
	X(zmq_ctx_new) \
	X(zmq_ctx_term) \
	X(zmq_msg_init) \
	X(zmq_msg_init_size) \
	X(zmq_msg_send) \
	X(zmq_msg_recv) \
	X(zmq_msg_close) \
	X(zmq_msg_data) \
	X(zmq_msg_size) \
	X(zmq_msg_more) \
	X(zmq_socket) \
	X(zmq_close) \
	X(zmq_setsockopt) \
	X(zmq_getsockopt) \
	X(zmq_bind) \
	X(zmq_connect) \
	X(zmq_send) \
	X(zmq_recv) \
	X(zmq_poll)

// One pointer per listed function, each member named like the function it points to. The `::` in
// decltype picks the global declaration from <zmq.h>, so the pointer types follow that header.
struct Functions
{
#define ZEL_ZMQ_POINTER(name) decltype(&::name) name = nullptr;
	ZEL_ZMQ_FUNCTIONS(ZEL_ZMQ_POINTER)
#undef ZEL_ZMQ_POINTER
};

// Filled by open() alone, which runs once under `opened`; code reads it through zmq(), not
// directly, so that it never sees a null pointer.
Functions functions;
std::once_flag opened;

[[noreturn]] void cannotOpen(const char *reason)
{
	char program[256] = "";
	// readlink adds no terminating zero, so one byte is held back for it. On failure the length is
	// -1 and the program name becomes empty.
	ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
	program[length > 0 ? length : 0] = '\0';
	fprintf(stderr, "%s: error while loading shared libraries: %s\n", program, reason ? reason : ZEL_ZMQ_LIBRARY);
	// _exit skips atexit handlers and static destructors, which matters because this may run on
	// the preload thread while main is still working.
	_exit(127);
}

void open()
{
	// Local: the project reaches it through these pointers alone. A program that links libzmq
	// itself (a test) gets the same library back.
	void *library = dlopen(ZEL_ZMQ_LIBRARY, RTLD_NOW | RTLD_LOCAL);
	if (!library)
		cannotOpen(dlerror());
#define ZEL_ZMQ_RESOLVE(name) \
	functions.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
	if (!functions.name) \
		cannotOpen(dlerror());
	// Resolves the whole list up front, so a library that lacks one function ends the process here
	// rather than at some later call.
	ZEL_ZMQ_FUNCTIONS(ZEL_ZMQ_RESOLVE)
#undef ZEL_ZMQ_RESOLVE
}

// Each forwarder below goes through here. A thread that arrives while another is opening the
// library waits in call_once until the pointers are filled; later calls only check the flag.
const Functions &zmq()
{
	std::call_once(opened, open);
	return functions;
}

}

void ZelZmq_preload()
{
	static std::once_flag started;
	// The thread is never joined: whoever needs the library waits on `opened` instead. If a zmq_*
	// call got there first, the thread finds the work done and ends.
	std::call_once(started, [] { std::thread([] { zmq(); }).detach(); });
}

extern "C" {

int zmq_errno(void)
{
	// The member access calls the library's function through its pointer, not this forwarder of
	// the same name, so there is no recursion.
	return zmq().zmq_errno();
}

const char *zmq_strerror(int error)
{
	return zmq().zmq_strerror(error);
}

void *zmq_ctx_new(void)
{
	return zmq().zmq_ctx_new();
}

int zmq_ctx_term(void *context)
{
	return zmq().zmq_ctx_term(context);
}

int zmq_msg_init(zmq_msg_t *message)
{
	return zmq().zmq_msg_init(message);
}

int zmq_msg_init_size(zmq_msg_t *message, size_t size)
{
	return zmq().zmq_msg_init_size(message, size);
}

int zmq_msg_send(zmq_msg_t *message, void *socket, int flags)
{
	return zmq().zmq_msg_send(message, socket, flags);
}

int zmq_msg_recv(zmq_msg_t *message, void *socket, int flags)
{
	// Nothing may come between the library's return and this one: callers such as
	// zelReceiveBlocking read errno right after a failure.
	return zmq().zmq_msg_recv(message, socket, flags);
}

int zmq_msg_close(zmq_msg_t *message)
{
	return zmq().zmq_msg_close(message);
}

void *zmq_msg_data(zmq_msg_t *message)
{
	return zmq().zmq_msg_data(message);
}

size_t zmq_msg_size(const zmq_msg_t *message)
{
	return zmq().zmq_msg_size(message);
}

int zmq_msg_more(const zmq_msg_t *message)
{
	return zmq().zmq_msg_more(message);
}

void *zmq_socket(void *context, int type)
{
	return zmq().zmq_socket(context, type);
}

int zmq_close(void *socket)
{
	return zmq().zmq_close(socket);
}

int zmq_setsockopt(void *socket, int option, const void *value, size_t length)
{
	return zmq().zmq_setsockopt(socket, option, value, length);
}

int zmq_getsockopt(void *socket, int option, void *value, size_t *length)
{
	return zmq().zmq_getsockopt(socket, option, value, length);
}

int zmq_bind(void *socket, const char *endpoint)
{
	return zmq().zmq_bind(socket, endpoint);
}

int zmq_connect(void *socket, const char *endpoint)
{
	return zmq().zmq_connect(socket, endpoint);
}

int zmq_send(void *socket, const void *bytes, size_t length, int flags)
{
	return zmq().zmq_send(socket, bytes, length, flags);
}

int zmq_recv(void *socket, void *bytes, size_t length, int flags)
{
	return zmq().zmq_recv(socket, bytes, length, flags);
}

// A further ZeroMQ function needs both an entry in ZEL_ZMQ_FUNCTIONS and a forwarder like this
// one; the entry alone gives a pointer, not a symbol that callers can link to.
int zmq_poll(zmq_pollitem_t *items, int count, long timeout)
{
	return zmq().zmq_poll(items, count, timeout);
}

}
