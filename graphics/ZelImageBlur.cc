// graphics/ZelImageBlur.cc
#include "graphics/ZelImageBlur.h"

#include "platform/ZelHeap.h"
#include "graphics/ZelImageGl.h"
#include "graphics/ZelImageRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Blurs images by averaging weighted taps in two fragment programs that a ZelImageBlur keeps
// between calls. A blur turns its radius into a row of weights, whose count also decides how far
// expanded bounds grow, then sets the uniforms, draws, clears the images from the shader and
// releases the weights. Uniforms stay on the shared shader from one call to the next, so each blur
// sets the mode switches it depends on before drawing. The separable blur draws twice, feeding its
// first result back as the texture of the second pass.
const ZelInteger maxWeightCount = 16384;

// Shared by both programs: the frame of the output within which the input lies (the output is
// larger by `inset` pixels on every side when the blur expands the bounds), the mask, and the
// sample of the input that reads as transparent outside it.
const char *const blurCommonSource = R"glsl(
include(ZelGlslRandom)
include(hsl)
uniform sampler2D texture;
uniform sampler2D mask;
uniform bool hasMask;
uniform float inset;
uniform float width;
uniform float height;
uniform float quality;
varying vec4 fragmentTextureCoordinate;
vec2 ZelGlsl_insetCoordinate(vec2 st)
{
	return vec2((st.x - inset / width) * width / (width - 2. * inset),
		(st.y - inset / height) * height / (height - 2. * inset));
}
vec4 ZelGlsl_blurSample(vec2 uv)
{
	if (inset > 0. && (uv.x < 0. || uv.x > 1. || uv.y < 0. || uv.y > 1.))
		return vec4(0.);
	return texture2D(texture, uv);
}
float ZelGlsl_maskScale(vec2 uv)
{
	return hasMask ? rgbToHsl(texture2D(mask, uv).rgb).z : 1.;
}
)glsl";

// Each pixel averages taps along a line, or along an arc when radial is set. Quality thins the
// taps out: with 10 weights and quality 0.5 there are 5 taps, at k = 0, 2, 4, 6 and 8. Dividing by
// weightSum keeps the brightness right whichever taps are left out, so the weights need not add up
// to 1. Symmetry 0 takes taps at +k, 1 at -k and 2 at both; the centre tap is added once, before
// the loop. Below a quality of 0.75 the start is jittered, which turns the gaps between taps into
// noise.
const char *const blurFragmentSource = R"glsl(#version 120
ZEL_BLUR_COMMON
uniform sampler2D gaussianWeights;
uniform int gaussianWeightCount;
uniform bool radial;
uniform int symmetry;
uniform bool zoom;
uniform vec2 direction;
uniform vec2 center;
uniform float aspectRatio;
float ZelGlsl_weight(int k)
{
	return texture2D(gaussianWeights, vec2((float(k) + 0.5) / float(gaussianWeightCount), 0.5)).r;
}
vec2 ZelGlsl_rotateAroundCenter(vec2 uv, float angle)
{
	float aspect = aspectRatio > 0. ? aspectRatio : 1.;
	vec2 offset = (uv - center) * vec2(aspect, 1.);
	float c = cos(angle);
	float s = sin(angle);
	offset = vec2(c * offset.x - s * offset.y, s * offset.x + c * offset.y);
	return center + offset / vec2(aspect, 1.);
}
void main()
{
	vec2 uv = ZelGlsl_insetCoordinate(fragmentTextureCoordinate.xy);
	vec2 dir = direction;
	if (zoom)
		dir *= uv - center;
	float scale = ZelGlsl_maskScale(uv);
	dir *= scale;

	float effectiveQuality = max(quality, 0.0001);
	int taps = int(ceil(float(gaussianWeightCount) * effectiveQuality));
	vec2 jitter = vec2(0.);
	if (quality < 0.75) {
		vec2 r = ZelGlsl_random2D2D(uv);
		if (symmetry == 0)
			r *= 0.5;
		else if (symmetry == 1)
			r *= -0.5;
		else
			r -= 0.5;
		jitter = r * dir * float(gaussianWeightCount) * 2. / (1. + float(taps));
	}
	vec2 base = uv + jitter;

	float weight0 = ZelGlsl_weight(0);
	vec4 sum = ZelGlsl_blurSample(base) * weight0;
	float weightSum = weight0;
	float distanceToCenter = distance(uv, center);
	for (int i = 1; i < taps; ++i) {
		int k = int(float(i) / effectiveQuality);
		if (k >= gaussianWeightCount)
			break;
		float w = ZelGlsl_weight(k);
		if (radial) {
			float angle = float(k) * distanceToCenter * direction.x * scale;
			if (symmetry != 1) {
				sum += ZelGlsl_blurSample(ZelGlsl_rotateAroundCenter(base, angle)) * w;
				weightSum += w;
			}
			if (symmetry != 0) {
				sum += ZelGlsl_blurSample(ZelGlsl_rotateAroundCenter(base, -angle)) * w;
				weightSum += w;
			}
		} else {
			if (symmetry != 1) {
				sum += ZelGlsl_blurSample(base + dir * float(k)) * w;
				weightSum += w;
			}
			if (symmetry != 0) {
				sum += ZelGlsl_blurSample(base - dir * float(k)) * w;
				weightSum += w;
			}
		}
	}
	gl_FragColor = weightSum > 0. ? sum / weightSum : vec4(0.);
}
)glsl";

// The loops walk one quadrant and mirror each sample into the other three. The tests for x > 0 and
// y > 0 keep samples on the axes from being counted twice. Quality widens the grid: radius 4 at
// quality 0.5 gives r = 2, and the taps along an axis are weighed at distances 0, 2 and 4. The
// number of taps grows with the square of the radius. If no tap has weight, the pixel falls back
// to a plain sample.
const char *const discBlurFragmentSource = R"glsl(#version 120
ZEL_BLUR_COMMON
uniform float radius;
// 1 inside the disc, 0 outside, with a smooth edge `delta` wide on either side.
float ZelGlsl_discWeight(float r, float maskedRadius, float delta)
{
	float t = clamp((r - (maskedRadius + delta)) / (-2. * delta), 0., 1.);
	return t * t * (3. - 2. * t);
}
void main()
{
	vec2 uv = ZelGlsl_insetCoordinate(fragmentTextureCoordinate.xy);
	float maskedRadius = radius * ZelGlsl_maskScale(uv);
	float effectiveQuality = max(quality, 0.01);
	if (quality < 0.75)
		uv += (ZelGlsl_random2D2D(uv) - 0.5) * (0.75 - quality) * maskedRadius / vec2(width, height) / 0.75;
	int r = int(ceil(maskedRadius * effectiveQuality));
	float delta = max(fwidth(fragmentTextureCoordinate.x) * width / 2., 0.0001);
	vec2 step = vec2(1. / effectiveQuality / width, 1. / effectiveQuality / height);
	vec4 sum = vec4(0.);
	float weightSum = 0.;
	for (int y = 0; y <= r; ++y)
		for (int x = 0; x <= r; ++x) {
			float w = ZelGlsl_discWeight(length(vec2(float(x), float(y)) / effectiveQuality), maskedRadius, delta);
			if (w <= 0.)
				continue;
			vec2 offset = vec2(float(x), float(y)) * step;
			sum += ZelGlsl_blurSample(uv + offset) * w;
			weightSum += w;
			if (x > 0) {
				sum += ZelGlsl_blurSample(uv + vec2(-offset.x, offset.y)) * w;
				weightSum += w;
			}
			if (y > 0) {
				sum += ZelGlsl_blurSample(uv + vec2(offset.x, -offset.y)) * w;
				weightSum += w;
			}
			if (x > 0 && y > 0) {
				sum += ZelGlsl_blurSample(uv - offset) * w;
				weightSum += w;
			}
		}
	gl_FragColor = weightSum > 0. ? sum / weightSum : ZelGlsl_blurSample(uv);
}
)glsl";

std::string withCommon(const char *source)
{
	std::string text = source;
	const std::string marker = "ZEL_BLUR_COMMON";
	// The shared source goes in at a marker and not at the front, because GLSL wants the #version
	// line before the rest. A source without the marker would make replace throw
	// std::out_of_range.
	text.replace(text.find(marker), marker.size(), blurCommonSource);
	return text;
}

ZelShader makeTriangleShader(const char *name, const std::string &fragmentSource)
{
	ZelShader shader = ZelShader_make(name);
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, nullptr, nullptr, fragmentSource.c_str());
	// This reference belongs to the caller; ZelImageBlur_free gives it back.
	ZelRetain(shader);
	return shader;
}

// Index 0 is the centre tap and index k the tap k steps away. The weights are relative, since the
// shader divides by their sum.
std::vector<float> weightsFor(ZelImageBlur_Shape shape, double radius)
{
	std::vector<float> weights;
	if (shape == ZelImageBlur_Gaussian) {
		// The standard deviation is 0.6 times the radius. Each weight is the area under the bell
		// curve across one pixel, from i - 0.5 to i + 0.5, which stays accurate for small radii
		// where a single point sample would not.
		const double s = 1. / (radius * 0.6 * std::sqrt(2.));
		const double threshold = 1. / 2550.;
		double previous = 1;
		// Starting previous at 1 guarantees at least one weight, and the first weight at or below
		// the threshold is still stored. Radius 1 gives about 0.595, 0.196, 0.006 and 0.00002, so
		// four weights.
		for (int i = 0; previous > threshold && static_cast<ZelInteger>(weights.size()) < maxWeightCount; ++i) {
			previous = 0.5 * (std::erf(s * (i + 0.5)) - std::erf(s * (i - 0.5)));
			weights.push_back(static_cast<float>(previous));
		}
	} else if (shape == ZelImageBlur_Linear) {
		// Radius 5 gives x = 8 and the weights 1, 7/8, 6/8 down to 1/8. Since i stays below x, no
		// weight reaches zero.
		const double x = radius * 1.4 + 1;
		ZelInteger count = ZelInteger_clamp(static_cast<ZelInteger>(std::ceil(x)), 0, maxWeightCount);
		for (ZelInteger i = 0; i < count; ++i)
			weights.push_back(static_cast<float>(1 - i / x));
	} else {
		// Box and disc both come here; the disc uses only the count, for its reach. Radius 2.5
		// gives 1, 1, 1, 0.5: the fraction goes to the outermost tap, so the blur grows smoothly
		// between whole radii.
		ZelInteger count = ZelInteger_clamp(static_cast<ZelInteger>(std::ceil(radius + 1)), 0, maxWeightCount);
		weights.assign(static_cast<size_t>(count), 1.f);
		double fraction = radius - std::floor(radius);
		if (!weights.empty() && fraction > 0)
			weights.back() = static_cast<float>(fraction);
	}
	return weights;
}

// The uniforms every blur sets, and the output size. Returns the weight image, retained (or
// null when there are no weights).
struct Frame
{
	ZelImage weights = nullptr;
	uint64_t width = 0;
	uint64_t height = 0;
};

// The caller must release the weights in the returned frame. The disc blur passes false for
// withWeights, as its program has no weight uniforms, yet the weights are still calculated because
// their count sets the inset.
Frame setCommonUniforms(ZelShader shader, ZelImage image, ZelImage mask, ZelImageBlur_Shape shape, bool expandBounds,
	double radius, bool withWeights)
{
	Frame frame;
	frame.weights = ZelImageBlur_calculateWeights(shape, radius);
	ZelRetain(frame.weights);
	uint64_t count = frame.weights ? frame.weights->pixelsWide : 0;
	// The farthest tap lies count - 1 steps from the centre, so that is how far colour can spread.
	// Four weights give an inset of 3, and an image 100 pixels wide becomes 106 wide.
	uint64_t inset = expandBounds && count > 0 ? count - 1 : 0;
	frame.width = image->pixelsWide + 2 * inset;
	frame.height = image->pixelsHigh + 2 * inset;
	ZelShader_setUniform_ZelReal(shader, "inset", static_cast<double>(inset));
	ZelShader_setUniform_ZelReal(shader, "width", static_cast<double>(frame.width));
	ZelShader_setUniform_ZelReal(shader, "height", static_cast<double>(frame.height));
	ZelShader_setUniform_ZelImage(shader, "texture", image);
	ZelShader_setUniform_ZelImage(shader, "mask", mask);
	// The shader reads the mask only when this is true; without one the blur keeps its full
	// strength.
	ZelShader_setUniform_ZelBoolean(shader, "hasMask", mask != nullptr);
	if (withWeights) {
		ZelShader_setUniform_ZelImage(shader, "gaussianWeights", frame.weights);
		ZelShader_setUniform_ZelInteger(shader, "gaussianWeightCount", static_cast<ZelInteger>(count));
	}
	return frame;
}

// Lets go of the images the shader holds for one call, so that they don't outlive it.
void clearImages(ZelShader shader)
{
	for (const char *name : {"texture", "mask", "gaussianWeights"})
		ZelShader_setUniform_ZelImage(shader, name, nullptr);
}

// The size comes from the frame, which may be larger than the image, while colour depth and wrap
// mode come from `like`. A failed draw is passed on as null.
ZelImage render(ZelShader shader, const Frame &frame, ZelImage like)
{
	ZelImage result = ZelImageRenderer_render(shader, static_cast<uint32_t>(frame.width),
		static_cast<uint32_t>(frame.height), ZelImage_getColorDepth(like));
	if (result)
		ZelImage_setWrapMode(result, ZelImage_getWrapMode(like));
	return result;
}

// std::clamp deduces a single type from its arguments, so a real value with whole-number bounds
// would not compile; this wrapper converts them.
double clamp(double value, double low, double high)
{
	return std::clamp(value, low, high);
}

}

ZelImageBlur ZelImageBlur_make(void)
{
	auto *blur = new ZelImageBlurData;
	ZelRegister(blur, ZelImageBlur_free);
	blur->shader = makeTriangleShader("Blur Shader", withCommon(blurFragmentSource));
	blur->discShader = makeTriangleShader("Disc Blur Shader", withCommon(discBlurFragmentSource));
	return blur;
}

void ZelImageBlur_free(ZelImageBlur blur)
{
	if (!blur)
		return;
	ZelRelease(blur->shader);
	ZelRelease(blur->discShader);
	delete blur;
}

ZelImage ZelImageBlur_calculateWeights(ZelImageBlur_Shape shape, ZelReal radius)
{
	std::vector<float> weights = weightsFor(shape, radius);
	if (weights.empty())
		return nullptr;
	// The buffer comes from malloc because the image is given `free` to dispose of it; the
	// vector's own memory could not be handed over that way.
	auto *buffer = static_cast<float *>(malloc(weights.size() * sizeof(float)));
	std::copy(weights.begin(), weights.end(), buffer);
	return ZelImage_makeFromBuffer(buffer, GL_LUMINANCE, weights.size(), 1, ZelImageColorDepth_32, free);
}

ZelImage ZelImageBlur_blur(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelImageBlur_Shape shape, bool expandBounds,
	ZelReal radius, ZelReal quality)
{
	if (!image)
		return nullptr;
	if (radius < 0.0001 || !blur)
		return image;

	// A disc can't be split into a horizontal and a vertical pass as the other shapes are here, so
	// it has its own program and a single pass.
	if (shape == ZelImageBlur_Disc) {
		ZelShader shader = blur->discShader;
		Frame frame = setCommonUniforms(shader, image, mask, shape, expandBounds, radius, false);
		ZelShader_setUniform_ZelReal(shader, "radius", radius);
		// The lower bound is above zero because the disc program divides by the quality to space
		// its taps.
		ZelShader_setUniform_ZelReal(shader, "quality", clamp(quality, 0.01, 1));
		ZelImage result = render(shader, frame, image);
		clearImages(shader);
		ZelRelease(frame.weights);
		return result;
	}

	ZelShader shader = blur->shader;
	Frame frame = setCommonUniforms(shader, image, mask, shape, expandBounds, radius, true);
	ZelShader_setUniform_ZelReal(shader, "quality", clamp(quality, 0, 1));
	ZelShader_setUniform_ZelBoolean(shader, "radial", false);
	ZelShader_setUniform_ZelInteger(shader, "symmetry", 2);
	ZelShader_setUniform_ZelBoolean(shader, "zoom", false);
	// One step is one pixel of the input, since the shader has already mapped the output position
	// back into the input's coordinates.
	ZelShader_setUniform_ZelPoint2d(shader, "direction", ZelPoint2d{1.f / static_cast<float>(image->pixelsWide), 0});
	ZelImage firstPass = render(shader, frame, image);
	// Holds the first pass while the second reads from it; it is released only after the shader
	// has let go of it.
	ZelRetain(firstPass);

	ZelImage result = nullptr;
	if (firstPass) {
		// The first pass already has the expanded size, so the inset must drop to 0 or the picture
		// would be shrunk into the frame a second time.
		ZelShader_setUniform_ZelReal(shader, "inset", 0);
		ZelShader_setUniform_ZelImage(shader, "texture", firstPass);
		// The texture is now the first pass, so a step is measured against its height: for an
		// input 100 high with an inset of 3, that is 1/106 and not 1/100.
		ZelShader_setUniform_ZelPoint2d(shader, "direction", ZelPoint2d{0, 1.f / static_cast<float>(frame.height)});
		result = render(shader, frame, image);
	}
	clearImages(shader);
	ZelRelease(firstPass);
	ZelRelease(frame.weights);
	return result;
}

ZelImage ZelImageBlur_blurDirectionally(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelImageBlur_Shape shape,
	bool symmetric, bool expandBounds, ZelReal radius, ZelReal quality, ZelReal angle)
{
	if (!image)
		return nullptr;
	if (radius < 0.0001 || !blur)
		return image;
	ZelShader shader = blur->shader;
	Frame frame = setCommonUniforms(shader, image, mask, shape, expandBounds, radius, true);
	// The angle is in degrees. Cosine and sine are divided by width and height separately, so a
	// step is one pixel long at every angle, even in an image that isn't square.
	double theta = angle * M_PI / 180;
	ZelShader_setUniform_ZelReal(shader, "quality", clamp(quality, 0, 1));
	ZelShader_setUniform_ZelBoolean(shader, "radial", false);
	// The one-sided blur takes its taps backwards, against the direction, so the picture smears
	// towards the angle.
	ZelShader_setUniform_ZelInteger(shader, "symmetry", symmetric ? 2 : 1);
	ZelShader_setUniform_ZelBoolean(shader, "zoom", false);
	ZelShader_setUniform_ZelPoint2d(shader, "direction",
		ZelPoint2d{static_cast<float>(std::cos(theta) / static_cast<double>(image->pixelsWide)),
			static_cast<float>(std::sin(theta) / static_cast<double>(image->pixelsHigh))});
	ZelImage result = render(shader, frame, image);
	clearImages(shader);
	ZelRelease(frame.weights);
	return result;
}

ZelImage ZelImageBlur_blurRadially(ZelImageBlur blur, ZelImage image, ZelImage mask, ZelImageBlur_Shape shape,
	ZelInteger dispersion, ZelInteger symmetry, ZelPoint2d center, ZelReal radius, ZelReal quality, bool expandBounds)
{
	if (!image)
		return nullptr;
	if (radius < 0.0001 || !blur)
		return image;
	ZelShader shader = blur->shader;
	bool rotational = dispersion == 1;
	// Rotation asks for weights at twice the radius, so with expanded bounds its result also grows
	// further than a zoom of the same radius.
	Frame frame = setCommonUniforms(shader, image, mask, shape, expandBounds, rotational ? radius * 2 : radius, true);
	ZelShader_setUniform_ZelReal(shader, "quality", clamp(quality, 0, 1));
	ZelShader_setUniform_ZelBoolean(shader, "radial", rotational);
	ZelShader_setUniform_ZelInteger(shader, "symmetry", symmetry);
	// The shader multiplies the direction by the offset from the centre, so the centre stays sharp
	// and the blur grows outwards. In an image 100 wide, a point 0.5 to the side of the centre
	// gets steps of 0.005, half a pixel. Rotation computes its taps from an angle instead, and
	// uses this direction only for the jitter.
	ZelShader_setUniform_ZelBoolean(shader, "zoom", true);
	ZelShader_setUniform_ZelPoint2d(shader, "center", ZelShader_samplerCoordinatesFromZelCoordinates(center, image));
	float step = 1.f / static_cast<float>(image->pixelsWide);
	// Both parts are equal so that the scaled direction still points along the line through the
	// centre.
	ZelShader_setUniform_ZelPoint2d(shader, "direction", ZelPoint2d{step, step});
	ZelImage result = render(shader, frame, image);
	clearImages(shader);
	ZelRelease(frame.weights);
	return result;
}

ZelImage ZelImage_blur(ZelImage image, ZelReal radius)
{
	// Both shader values are made anew for each call; code that blurs repeatedly should keep a
	// ZelImageBlur and call ZelImageBlur_blur.
	ZelImageBlur blur = ZelImageBlur_make();
	ZelRetain(blur);
	ZelImage result = ZelImageBlur_blur(blur, image, nullptr, ZelImageBlur_Gaussian, false, radius, 1);
	ZelRelease(blur);
	return result;
}
