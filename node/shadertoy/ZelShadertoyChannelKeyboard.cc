// node/shadertoy/ZelShadertoyChannelKeyboard.cc: the keyboard kind ("keyboard"): a 256×3
// image of the keys, from the key codes held down at each event (the Passes' `pressedKeys`).
// The image is made again only when a channel reads it and the keys changed.
#include "node/shadertoy/ZelShadertoyChannels.h"

#include <cctype>
#include <cstdlib>

namespace zel::shadertoyNode {

namespace {

// GL_BGRA, the pixel order of the keyboard's bytes.
constexpr uint32_t glBgra = 0x80E1;

// Takes in the keys held down now: a key that was not down before went down with this event.
void updateKeys(Instance &instance, ZelText pressedKeys)
{
	unsigned char down[256] = {};
	const char *text = pressedKeys ? pressedKeys : "";
	while (*text) {
		if (!isdigit(static_cast<unsigned char>(*text))) {
			++text;
			continue;
		}
		char *end = nullptr;
		unsigned long code = strtoul(text, &end, 10);
		text = end;
		if (code < 256)
			down[code] = 255;
	}
	for (int key = 0; key < 256; ++key) {
		unsigned char wentDown = down[key] && !instance.keys[0][key] ? 255 : 0;
		unsigned char toggled = wentDown ? static_cast<unsigned char>(255 - instance.keys[2][key]) : instance.keys[2][key];
		if (down[key] != instance.keys[0][key] || wentDown != instance.keys[1][key] || toggled != instance.keys[2][key])
			instance.keyboardChanged = true;
		instance.keys[0][key] = down[key];
		instance.keys[1][key] = wentDown;
		instance.keys[2][key] = toggled;
	}
}

// The keyboard as an image: row 0 (at the bottom) whether each key is down, row 1 whether it
// went down with this event, row 2 its toggle; the value in red alone, alpha 1, as the site's
// one-channel texture reads (v, 0, 0, 1).
ZelImage keyboardImage(Instance &instance)
{
	if (instance.keyboard && !instance.keyboardChanged)
		return instance.keyboard;
	auto *pixels = static_cast<unsigned char *>(malloc(256 * 3 * 4));
	if (!pixels)
		abort();
	for (int row = 0; row < 3; ++row)
		for (int key = 0; key < 256; ++key) {
			unsigned char *p = pixels + (row * 256 + key) * 4;
			p[0] = p[1] = 0;  // blue, green
			p[2] = instance.keys[row][key];
			p[3] = 255;
		}
	replaceRetained(instance.keyboard, ZelImage_makeFromBuffer(pixels, glBgra, 256, 3, ZelImageColorDepth_8, free));
	instance.keyboardChanged = false;
	return instance.keyboard;
}

}

void updateKeyboard(Instance &instance, const Passes *passes)
{
	updateKeys(instance, passes ? passes->pressedKeys : nullptr);
}

void releaseKeyboard(Instance &instance)
{
	ZelRelease(instance.keyboard);
	instance.keyboard = nullptr;
}

ChannelRead readKeyboard(const ChannelInputs &inputs)
{
	ChannelRead read;
	read.image = keyboardImage(inputs.instance);
	// Data, not a picture; and key codes count along the rows as they are, whatever the flip.
	read.upright = true;
	return read;
}

}
