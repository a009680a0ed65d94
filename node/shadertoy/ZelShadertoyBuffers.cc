// node/shadertoy/ZelShadertoyBuffers.cc
#include "node/shadertoy/ZelShadertoyBuffers.h"

#include "graphics/ZelImageRenderer.h"
#include "node/shadertoy/ZelShadertoyCubePass.h"
#include "node/shadertoy/ZelShadertoyProgramText.h"

#include <cstdint>
#include <cstdio>

namespace zel::shadertoyNode {

namespace {

// What the buffers of one instance may take: they stay in memory for the whole run, and a
// program asks for 16384×16384 with its size alone. 8 GiB holds four buffers at 8192×8192 (two
// images each) and leaves most of a machine of 24 GiB to the rest.
constexpr uint64_t bufferMemoryBudget = uint64_t(8) << 30;
constexpr uint64_t bytesPerBufferPixel = 16;  // 32-bit float RGBA

}

void releaseFeedback(Feedback &feedback)
{
	for (ZelImage &image : feedback.images) {
		ZelRelease(image);
		image = nullptr;
	}
	feedback.current = 0;
	// A new image could be allocated at an old one's address; a stale mark would then match it,
	// and the channels would skip making its mipmaps.
	feedback.mipmapped = nullptr;
}

// Drops the old pair, then renders both images with a shader that writes zeros. That shader is
// made on first use and kept in the instance for later calls. After a false return, an image that
// was made is still held until releaseFeedback.
bool clearFeedback(Instance &instance, Feedback &feedback, ZelInteger width, ZelInteger height)
{
	releaseFeedback(feedback);
	if (!instance.clear) {
		instance.clear = ZelShader_make("Shadertoy Buffer Clear");
		ZelRetain(instance.clear);
		ZelShader_addSource(instance.clear, ZelMesh_IndividualTriangles, zel_image_make_shadertoy_program__vertexShader,
			nullptr, "#version 330\nout vec4 color;\nvoid main()\n{\n\tcolor = vec4(0.0);\n}\n");
	}
	for (ZelImage &image : feedback.images) {
		image = ZelImageRenderer_render(instance.clear, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
			ZelImageColorDepth_32);
		ZelRetain(image);
	}
	return feedback.images[0] && feedback.images[1];
}

// One matching binding is enough, whether it belongs to an ordinary pass or to Cube A reading
// itself.
bool cubeMipmaps(const Passes *passes)
{
	if (!passes)
		return false;
	auto mipmapped = [](const Binding &binding) {
		return binding.source == zel_image_make_shadertoy_program_CubeA && binding.filter == ZelImageFilter_Mipmap;
	};
	for (const auto &pass : passes->bindings)
		for (const Binding &binding : pass)
			if (mipmapped(binding))
				return true;
	for (const Binding &binding : passes->cubeABindings)
		if (mipmapped(binding))
			return true;
	return false;
}

std::string bufferMemoryError(const Instance &instance, const Passes *passes, ZelInteger width, ZelInteger height)
{
	if (!passes)
		return {};
	// Widened before multiplying: 16384×16384 pixels of 16 bytes is 4 GiB, already past 32 bits.
	const uint64_t image = uint64_t(width) * uint64_t(height) * bytesPerBufferPixel;
	unsigned buffers = 0, copies = 0;
	bool mipmapped[bufferCount] = {};
	for (unsigned b = 0; b < bufferCount; ++b)
		buffers += instance.passes[b].shader ? 1 : 0;
	for (unsigned p = 0; p < maxPassCount; ++p) {
		if (!instance.passes[p].shader)
			continue;
		for (const auto &binding : passes->bindings[p]) {
			// The buffer sources are consecutive, so Buffer A gives 0 and Buffer D 3, while File
			// gives -1 and is skipped.
			int b = binding.source - zel_image_make_shadertoy_program_BufferA;
			if (b < 0 || b >= static_cast<int>(bufferCount) || !instance.passes[b].shader)
				continue;
			// Copies are counted per channel, since each unflipped channel samples its own;
			// mipmaps are counted once per buffer, since its readers share them.
			if (!binding.vFlip)
				++copies;
			else if (binding.filter == ZelImageFilter_Mipmap)
				mipmapped[b] = true;
		}
	}
	// At 1920×1080 an image is 33,177,600 bytes; two buffers and one copy make five images,
	// 165,888,000 bytes. Mipmaps on one buffer add two thirds of an image, 22,118,400 bytes.
	uint64_t needed = image * (2 * buffers + copies);
	for (bool withMipmaps : mipmapped)
		needed += withMipmaps ? 2 * image / 3 : 0;
	// Has to be worked out before Cube A's bytes are added, or they would make the message speak
	// of mipmaps.
	const bool withMipmaps = needed > image * (2 * buffers + copies);
	// Cube A's two copies of six faces stay in memory as a buffer's images do.
	const bool cube = instance.cubeAPass.shader != nullptr;
	const uint64_t cubeBytes = cube ? CubePass::memoryBytes(uint32_t(passes->cubeSize), cubeMipmaps(passes)) : 0;
	needed += cubeBytes;
	// Reaching the budget exactly is allowed: one buffer at 16384×16384 takes two images of 4 GiB
	// and passes, but a copy or mipmaps would tip it over.
	if (needed <= bufferMemoryBudget)
		return {};
	char text[500];
	// Copies and mipmaps are counted only for buffers with a shader, so with no buffers the whole
	// need is Cube A's and only its size can be blamed.
	if (buffers == 0)
		snprintf(text, sizeof text, "Cube A's faces of %lld×%lld would need %.1f GiB (two copies of six 16-bit float "
			"faces), more than the %llu GiB the buffers may take; give a smaller --cube-size.",
			static_cast<long long>(passes->cubeSize), static_cast<long long>(passes->cubeSize),
			double(needed) / double(uint64_t(1) << 30), static_cast<unsigned long long>(bufferMemoryBudget >> 30));
	else
		snprintf(text, sizeof text, "Buffers of %lld×%lld would need %.1f GiB (%u buffer%s of two 32-bit float images%s%s%s), "
			"more than the %llu GiB they may take; render a smaller image.", static_cast<long long>(width),
			static_cast<long long>(height), double(needed) / double(uint64_t(1) << 30), buffers, buffers == 1 ? "" : "s",
			copies ? ", and copies for the channels that read them upside down" : "", withMipmaps ? ", with mipmaps" : "",
			cube ? ", and Cube A's faces" : "", static_cast<unsigned long long>(bufferMemoryBudget >> 30));
	return text;
}

bool drawBufferPass(Instance &instance, unsigned buffer, ZelInteger width, ZelInteger height)
{
	// Drawn into the image it read the frame before last; the other one stays for readers
	// of the frame before until this one takes its place.
	Feedback &feedback = instance.feedback[buffer];
	unsigned int next = 1 - feedback.current;
	// Drawing replaces the image's contents, so mipmaps made from the old ones no longer count;
	// the next channel that wants them makes them again.
	if (feedback.mipmapped == feedback.images[next])
		feedback.mipmapped = nullptr;
	if (!ZelImageRenderer_draw_internal(instance.passes[buffer].shader, static_cast<uint32_t>(width),
			static_cast<uint32_t>(height), ZelImageColorDepth_32, false, false, feedback.images[next]->glTextureName))
		return false;
	// Switched only after a successful draw, so after a failure readers still get the last
	// finished image. Passes bound later this frame see the new one.
	feedback.current = next;
	return true;
}

}
