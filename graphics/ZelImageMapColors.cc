// graphics/ZelImageMapColors.cc: recolouring an image through a gradient by brightness.
#include "graphics/ZelImageBlur.h"

#include "platform/ZelHeap.h"
#include "graphics/ZelImageGl.h"
#include "graphics/ZelImageRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// The strip holds one texel per colour; the brightness picks a place between their centres.
// A transparent pixel has no brightness and stays transparent.
const char *const mapColorsFragmentSource = R"glsl(#version 120
uniform sampler2D image;
uniform sampler2D gradientStrip;
uniform int gradientCount;
uniform float amount;
varying vec4 fragmentTextureCoordinate;
void main()
{
	vec4 orig = texture2D(image, fragmentTextureCoordinate.xy);
	vec3 unpremultiplied = orig.a > 0. ? orig.rgb / orig.a : vec3(0.);
	float lum = dot(unpremultiplied, vec3(0.299, 0.587, 0.114));
	float w = (1. / float(max(gradientCount, 1))) / 2.;
	lum = lum * (1. - 2. * w) + w;
	vec4 mapped = texture2D(gradientStrip, vec2(clamp(lum, w, 1. - w), 0.5));
	gl_FragColor = mix(orig, mapped, amount) * orig.a;
}
)glsl";

// Scales by 255 and cuts off the fraction, so 0.5 gives 127.5 and then 127. The clamp comes before
// the cast because values outside 0 to 255 don't fit the byte.
uint8_t byteOf(double value)
{
	return static_cast<uint8_t>(std::clamp(std::trunc(value * 255), 0., 255.));
}

}

ZelImage ZelImage_mapColors(ZelImage image, ZelList_ZelColor colors, ZelReal amount)
{
	unsigned long count = ZelListGetCount_ZelColor(colors);
	// With nothing to map, the caller gets the same image back rather than a copy.
	if (!image || !colors || count == 0)
		return image;

	auto *bytes = static_cast<uint8_t *>(malloc(count * 4));
	for (unsigned long i = 0; i < count; ++i) {
		// List positions count from 1, hence i + 1.
		ZelColor color = ZelListGetValue_ZelColor(colors, i + 1);
		// Bytes go in as blue, green, red, alpha to match GL_BGRA below, with the colours
		// premultiplied: red 1 at alpha 0.5 is stored as 127 with alpha 127.
		bytes[i * 4 + 0] = byteOf(static_cast<double>(color.b) * color.a);
		bytes[i * 4 + 1] = byteOf(static_cast<double>(color.g) * color.a);
		bytes[i * 4 + 2] = byteOf(static_cast<double>(color.r) * color.a);
		bytes[i * 4 + 3] = byteOf(color.a);
	}
	ZelImage strip = ZelImage_makeFromBuffer(bytes, GL_BGRA, count, 1, ZelImageColorDepth_8, free);

	ZelShader shader = ZelShader_make("Map Image Colors Shader");
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, nullptr, nullptr, mapColorsFragmentSource);
	ZelRetain(shader);
	ZelShader_setUniform_ZelImage(shader, "gradientStrip", strip);
	ZelShader_setUniform_ZelImage(shader, "image", image);
	// The shader derives its half-texel inset from this count: with 4 colours w is 0.125, so
	// brightness 0 to 1 lands on 0.125 to 0.875, the centres of the first and last texels.
	ZelShader_setUniform_ZelInteger(shader, "gradientCount", static_cast<ZelInteger>(count));
	ZelShader_setUniform_ZelReal(shader, "amount", amount);
	ZelImage result = ZelImageRenderer_render(shader, static_cast<uint32_t>(image->pixelsWide),
		static_cast<uint32_t>(image->pixelsHigh), ZelImage_getColorDepth(image));
	// Balances the ZelRetain above, which holds the shader while its uniforms are set and it is
	// drawn.
	ZelRelease(shader);
	return result;
}
