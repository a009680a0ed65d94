// tests/graphics/GraphicsTestSupport.h: helpers shared by the graphics tests.
#pragma once

#include "platform/ZelHeap.h"
#include "graphics/ZelImage.h"
#include "graphics/ZelShader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace zel::test {

// A heap value held for the test's scope (retained on taking).
template <typename T>
struct Held
{
	explicit Held(T value) : value(value) { ZelRetain(value); }
	~Held() { ZelRelease(value); }
	Held(const Held &) = delete;
	Held &operator=(const Held &) = delete;
	T operator*() const { return value; }
	T get() const { return value; }
	T value;
};

// The image's pixels as GL_BGRA bytes (bottom row first), or empty.
std::vector<uint8_t> bgra(ZelImage image);

// A malloc'd copy of `bytes`, for images that take over their buffer (freed with free()).
void *mallocCopy(const std::vector<uint8_t> &bytes);

// Runs `command` with `arguments`; `output` receives what it printed. Returns its exit status
// (or -1). With `pid` the program is started and left running: its standard input is `input`
// (a pipe the caller writes to), and the first line it prints is read into `output`.
struct Child
{
	int pid = -1;
	int input = -1;
	int output = -1;
};
Child spawn(const std::vector<std::string> &arguments);
std::string readLine(int fd);
std::string readAll(int fd);
int wait(Child &child);

// The JSON text's object, owned by the caller (json_object_put).
struct json_object *parse(const std::string &text);

}
