// tests/graphics/ZelCubeMap_test.cc: cube maps and volumes, made and sampled by Mesa.
#include "graphics/ZelCubeMap.h"
#include "graphics/ZelImageRenderer.h"
#include "graphics/ZelVolume.h"
#include "platform/ZelGlContext.h"
#include "platform/ZelIoSurface.h"
#include "tests/graphics/GraphicsTestSupport.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using testing::HasSubstr;
using zel::test::Held;

namespace {

const char *const vertexSource = "#version 330\nin vec4 position;\nvoid main() { gl_Position = position; }\n";

// What `image` (bound as `samplerType`) gives at `at`, as RGBA floats: one pixel drawn in
// 32-bit float.
// With `sampler`, bound through a sampler object of that filter and wrap, as a channel binds
// what it reads in place.
struct SamplerSettings
{
	ZelImageFilter filter;
	ZelImageWrapMode wrap;
};
std::array<float, 4> sampleAt(ZelImage image, const char *samplerType, ZelPoint3d at, const SamplerSettings *sampler = nullptr)
{
	Held shader(ZelShader_make("sample"));
	std::string fragment = std::string("#version 330\nuniform ") + samplerType +
		" image;\nuniform vec3 at;\nout vec4 color;\nvoid main() { color = texture(image, at); }\n";
	ZelShader_addSource(*shader, ZelMesh_IndividualTriangles, vertexSource, nullptr, fragment.c_str());
	if (sampler)
		ZelShader_setUniform_ZelImageSampled(*shader, "image", image, sampler->filter, sampler->wrap);
	else
		ZelShader_setUniform_ZelImage(*shader, "image", image);
	ZelShader_setUniform_ZelPoint3d(*shader, "at", at);
	Held out(ZelImageRenderer_render(*shader, 1, 1, ZelImageColorDepth_32));
	if (!*out)
		return {-1, -1, -1, -1};
	auto *p = reinterpret_cast<const float *>(ZelImage_getBuffer(*out, GL_RGBA32F_ARB));
	if (!p)
		return {-1, -1, -1, -1};
	return {p[2], p[1], p[0], p[3]};  // read back as BGRA
}

// Six flat faces of `size`: file i is colours[i].
struct FlatFaces
{
	explicit FlatFaces(uint32_t size)
	{
		for (unsigned i = 0; i < 6; ++i) {
			bytes[i].resize(size_t(size) * size * 4);
			for (size_t p = 0; p < size_t(size) * size; ++p)
				for (unsigned c = 0; c < 4; ++c)
					bytes[i][p * 4 + c] = colours[i][c];
			files[i] = bytes[i].data();
		}
	}
	static constexpr uint8_t colours[6][4] = {
		{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
	std::array<std::vector<uint8_t>, 6> bytes;
	std::array<const uint8_t *, 6> files{};
};

void expectColour(const std::array<float, 4> &got, const float (&want)[4], float tolerance, const std::string &what)
{
	for (unsigned c = 0; c < 4; ++c)
		EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
}

TEST(CubeMap, EachAxisReadsItsFaceAndTheFlipSwapsTheYFaces)
{
	FlatFaces faces(4);
	const ZelPoint3d axes[6] = {ZelPoint3d_make(1, 0, 0), ZelPoint3d_make(-1, 0, 0), ZelPoint3d_make(0, 1, 0),
		ZelPoint3d_make(0, -1, 0), ZelPoint3d_make(0, 0, 1), ZelPoint3d_make(0, 0, -1)};
	for (bool vflip : {false, true}) {
		std::string error;
		Held cube(zel::makeCubeMapImage(faces.files, 4, vflip, ZelImageFilter_Linear, &error));
		ASSERT_NE(*cube, nullptr) << error;
		const unsigned fileOf[2][6] = {{0, 1, 2, 3, 4, 5}, {0, 1, 3, 2, 4, 5}};
		for (unsigned face = 0; face < 6; ++face) {
			const uint8_t *c = FlatFaces::colours[fileOf[vflip][face]];
			const float want[4] = {c[0] / 255.f, c[1] / 255.f, c[2] / 255.f, 1};
			expectColour(sampleAt(*cube, "samplerCube", axes[face]), want, 0,
				"face " + std::to_string(face) + (vflip ? " flipped" : ""));
		}
	}
}

TEST(CubeMap, AnEdgeBlendsTheTwoFacesThatMeetThere)
{
	// Linear filtering at the +X/+Z edge reads a texel of each face: half and half, which
	// only seamless filtering gives (without it the face's own edge texel is read twice).
	FlatFaces faces(4);
	std::string error;
	Held cube(zel::makeCubeMapImage(faces.files, 4, false, ZelImageFilter_Linear, &error));
	ASSERT_NE(*cube, nullptr) << error;
	const float want[4] = {0.5f, 0.5f, 0.5f, 1};  // (+X red + +Z cyan) / 2
	expectColour(sampleAt(*cube, "samplerCube", ZelPoint3d_make(1, 0.1f, 1)), want, 0.01f, "+X/+Z edge");
	// The corner of +X, +Y and +Z: the three faces' mean.
	const float corner[4] = {(1 + 0 + 0) / 3.f, (0 + 0 + 1) / 3.f, (0 + 1 + 1) / 3.f, 1};
	expectColour(sampleAt(*cube, "samplerCube", ZelPoint3d_make(1, 1, 1)), corner, 0.01f, "+X/+Y/+Z corner");
}

TEST(CubeMap, AFlippedCubeMapReadsAsTheUnflippedOneWithYNegated)
{
	// Each texel a different colour, nearest filter: the site's flip (rows reversed, files 2
	// and 3 swapped) must equal an unflipped upload looked up with the direction's y negated.
	const uint32_t size = 8;
	std::array<std::vector<uint8_t>, 6> bytes;
	std::array<const uint8_t *, 6> files{};
	for (unsigned i = 0; i < 6; ++i) {
		bytes[i].resize(size * size * 4);
		for (uint32_t p = 0; p < size * size; ++p) {
			bytes[i][p * 4 + 0] = uint8_t(p * 4);
			bytes[i][p * 4 + 1] = uint8_t(i * 40);
			bytes[i][p * 4 + 2] = uint8_t(255 - p * 3);
			bytes[i][p * 4 + 3] = 255;
		}
		files[i] = bytes[i].data();
	}
	std::string error;
	Held flipped(zel::makeCubeMapImage(files, size, true, ZelImageFilter_Nearest, &error));
	Held plain(zel::makeCubeMapImage(files, size, false, ZelImageFilter_Nearest, &error));
	ASSERT_NE(*flipped, nullptr) << error;
	ASSERT_NE(*plain, nullptr) << error;
	// A latitude-longitude view over every face, once with y negated.
	auto view = [](ZelImage cube, float ySign) {
		Held shader(ZelShader_make("view"));
		ZelShader_addSource(*shader, ZelMesh_IndividualTriangles, vertexSource, nullptr,
			"#version 330\nuniform samplerCube image;\nuniform float ySign;\nout vec4 color;\n"
			"void main() {\n"
			"  float phi = gl_FragCoord.x / 48.0 * 6.2831853, theta = gl_FragCoord.y / 24.0 * 3.1415927;\n"
			"  vec3 d = vec3(sin(theta) * cos(phi), cos(theta), sin(theta) * sin(phi));\n"
			"  d.y *= ySign;\n"
			"  color = texture(image, d);\n}\n");
		ZelShader_setUniform_ZelImage(*shader, "image", cube);
		ZelShader_setUniform_ZelReal(*shader, "ySign", ySign);
		Held out(ZelImageRenderer_render(*shader, 48, 24, ZelImageColorDepth_8));
		return zel::test::bgra(*out);
	};
	std::vector<uint8_t> a = view(*flipped, 1), b = view(*plain, -1);
	ASSERT_EQ(a.size(), 48u * 24 * 4);
	EXPECT_EQ(a, b);
	EXPECT_NE(a, view(*plain, 1));
}

TEST(CubeMap, BadFacesAreRefusedWithWhy)
{
	FlatFaces faces(4);
	std::string error;
	EXPECT_EQ(zel::makeCubeMapImage(faces.files, 0, false, ZelImageFilter_Linear, &error), nullptr);
	EXPECT_THAT(error, HasSubstr("it must be 1 to 8192"));
	std::array<const uint8_t *, 6> missing = faces.files;
	missing[5] = nullptr;
	EXPECT_EQ(zel::makeCubeMapImage(missing, 4, false, ZelImageFilter_Linear, &error), nullptr);
	EXPECT_THAT(error, HasSubstr("lacks face 5"));
	EXPECT_EQ(zel::makeFloatCubeMapImage(9000, &error), nullptr);
	EXPECT_FALSE(zel::drawCubeMapFace(nullptr, nullptr, 0));
}

TEST(CubeMap, MipmapsAreMadeForTheMipmapFilter)
{
	// A face of 4 pixels, alternating black and white columns: its last level is mid grey,
	// and a lookup far from the camera's scale (a large bias) reads it.
	std::array<std::vector<uint8_t>, 6> bytes;
	std::array<const uint8_t *, 6> files{};
	for (unsigned i = 0; i < 6; ++i) {
		for (uint32_t p = 0; p < 16; ++p)
			for (unsigned c = 0; c < 4; ++c)
				bytes[i].push_back(c == 3 ? 255 : (p % 2 ? 255 : 0));
		files[i] = bytes[i].data();
	}
	std::string error;
	Held cube(zel::makeCubeMapImage(files, 4, false, ZelImageFilter_Mipmap, &error));
	ASSERT_NE(*cube, nullptr) << error;
	Held shader(ZelShader_make("lod"));
	ZelShader_addSource(*shader, ZelMesh_IndividualTriangles, vertexSource, nullptr,
		"#version 330\nuniform samplerCube image;\nout vec4 color;\n"
		"void main() { color = textureLod(image, vec3(1, 0.2, 0.3), 2.0); }\n");
	ZelShader_setUniform_ZelImage(*shader, "image", *cube);
	Held out(ZelImageRenderer_render(*shader, 1, 1, ZelImageColorDepth_8));
	std::vector<uint8_t> pixel = zel::test::bgra(*out);
	ASSERT_EQ(pixel.size(), 4u);
	EXPECT_NEAR(pixel[0], 128, 2);
}

// A volume whose texel (x, y, z) holds (x, y, z) scaled, 4 channels of 8 bits.
std::vector<uint8_t> rampVolume(uint32_t x, uint32_t y, uint32_t z)
{
	std::vector<uint8_t> texels;
	for (uint32_t k = 0; k < z; ++k)
		for (uint32_t j = 0; j < y; ++j)
			for (uint32_t i = 0; i < x; ++i)
				texels.insert(texels.end(), {uint8_t(i * 60), uint8_t(j * 60), uint8_t(k * 60), 255});
	return texels;
}

TEST(Volume, NearestReadsTheTexelAndLinearBlendsItsNeighbours)
{
	std::vector<uint8_t> texels = rampVolume(4, 4, 4);
	zel::VolumeTexels volume{4, 4, 4, 4, false, texels.data()};
	std::string error;
	Held nearest(zel::makeVolumeImage(volume, ZelImageFilter_Nearest, ZelImageWrapMode_ClampEdge, &error));
	ASSERT_NE(*nearest, nullptr) << error;
	Held linear(zel::makeVolumeImage(volume, ZelImageFilter_Linear, ZelImageWrapMode_ClampEdge, &error));
	ASSERT_NE(*linear, nullptr) << error;
	auto at = [](float i, float j, float k) { return ZelPoint3d_make((i + 0.5f) / 4, (j + 0.5f) / 4, (k + 0.5f) / 4); };
	const float texel123[4] = {60 / 255.f, 120 / 255.f, 180 / 255.f, 1};
	expectColour(sampleAt(*nearest, "sampler3D", at(1, 2, 3)), texel123, 1e-6f, "nearest (1, 2, 3)");
	expectColour(sampleAt(*nearest, "sampler3D", at(1.3f, 2.4f, 2.6f)), texel123, 1e-6f, "nearest near (1, 2, 3)");
	const float between[4] = {90 / 255.f, 120 / 255.f, 150 / 255.f, 1};  // halfway along x and z
	expectColour(sampleAt(*linear, "sampler3D", at(1.5f, 2, 2.5f)), between, 0.005f, "linear");
}

TEST(Volume, WrapAppliesOnAllThreeAxes)
{
	std::vector<uint8_t> texels = rampVolume(4, 4, 4);
	zel::VolumeTexels volume{4, 4, 4, 4, false, texels.data()};
	std::string error;
	Held clamp(zel::makeVolumeImage(volume, ZelImageFilter_Nearest, ZelImageWrapMode_ClampEdge, &error));
	Held repeat(zel::makeVolumeImage(volume, ZelImageFilter_Nearest, ZelImageWrapMode_Repeat, &error));
	ASSERT_NE(*clamp, nullptr) << error;
	ASSERT_NE(*repeat, nullptr) << error;
	ZelPoint3d outside = ZelPoint3d_make(-0.125f, -0.125f, -0.125f);  // half a texel before the first
	const float first[4] = {0, 0, 0, 1}, last[4] = {180 / 255.f, 180 / 255.f, 180 / 255.f, 1};
	expectColour(sampleAt(*clamp, "sampler3D", outside), first, 0, "clamp");
	expectColour(sampleAt(*repeat, "sampler3D", outside), last, 0, "repeat");
}

TEST(Volume, ASamplerObjectsWrapAppliesOnAllThreeAxes)
{
	// The texture's own wrap is the opposite of the sampler's each time: the sampler's must win
	// on z as on x and y.
	std::vector<uint8_t> texels = rampVolume(4, 4, 4);
	zel::VolumeTexels volume{4, 4, 4, 4, false, texels.data()};
	std::string error;
	Held repeating(zel::makeVolumeImage(volume, ZelImageFilter_Nearest, ZelImageWrapMode_Repeat, &error));
	Held clamped(zel::makeVolumeImage(volume, ZelImageFilter_Nearest, ZelImageWrapMode_ClampEdge, &error));
	ASSERT_NE(*repeating, nullptr) << error;
	ASSERT_NE(*clamped, nullptr) << error;
	const SamplerSettings clamp{ZelImageFilter_Nearest, ZelImageWrapMode_ClampEdge};
	const SamplerSettings repeat{ZelImageFilter_Nearest, ZelImageWrapMode_Repeat};
	ZelPoint3d beforeFirstSlice = ZelPoint3d_make(0.125f, 0.125f, -0.125f);  // texel (0, 0), half a slice before 0
	const float slice0[4] = {0, 0, 0, 1}, slice3[4] = {0, 0, 180 / 255.f, 1};
	expectColour(sampleAt(*repeating, "sampler3D", beforeFirstSlice, &clamp), slice0, 0, "sampler clamp");
	expectColour(sampleAt(*clamped, "sampler3D", beforeFirstSlice, &repeat), slice3, 0, "sampler repeat");
}

TEST(Volume, OneChannelReadsAsRedAndTheTextureIsAsDeepAsTheVolumeIsHigh)
{
	// 2×2×3 floats, one channel: the texture keeps the first two slices, as the site's does.
	std::vector<float> texels;
	for (int i = 0; i < 12; ++i)
		texels.push_back(float(i) / 4);
	zel::VolumeTexels volume{2, 2, 3, 1, true, texels.data()};
	std::string error;
	Held image(zel::makeVolumeImage(volume, ZelImageFilter_Nearest, ZelImageWrapMode_ClampEdge, &error));
	ASSERT_NE(*image, nullptr) << error;
	std::vector<float> read = zel::readVolumeTexels(*image, 2);
	ASSERT_EQ(read.size(), 2u * 2 * 2 * 4);
	for (int i = 0; i < 8; ++i)
		EXPECT_EQ((std::vector<float>(read.begin() + i * 4, read.begin() + i * 4 + 4)),
			(std::vector<float>{float(i) / 4, 0, 0, 1})) << i;
	EXPECT_TRUE(zel::readVolumeTexels(*image, 3).empty());
	const float seventh[4] = {7 / 4.f, 0, 0, 1};  // floats are not clamped
	expectColour(sampleAt(*image, "sampler3D", ZelPoint3d_make(0.75f, 0.75f, 0.75f)), seventh, 0, "float texel 7");
}

TEST(Volume, FormatsTheSiteLacksAreRefused)
{
	uint8_t texels[64] = {};
	std::string error;
	EXPECT_EQ(zel::makeVolumeImage({2, 2, 2, 3, false, texels}, ZelImageFilter_Linear, ZelImageWrapMode_Repeat, &error),
		nullptr);
	EXPECT_THAT(error, HasSubstr("3 channels of 8 bits has no texture format"));
	EXPECT_EQ(zel::makeVolumeImage({2, 2, 2, 2, true, texels}, ZelImageFilter_Linear, ZelImageWrapMode_Repeat, &error),
		nullptr);
	EXPECT_THAT(error, HasSubstr("2 channels of floats"));
	EXPECT_EQ(zel::makeVolumeImage({2, 4, 2, 1, false, texels}, ZelImageFilter_Linear, ZelImageWrapMode_Repeat, &error),
		nullptr);
	EXPECT_THAT(error, HasSubstr("less deep than high"));
	EXPECT_EQ(zel::makeVolumeImage({2, 2, 2, 1, false, nullptr}, ZelImageFilter_Linear, ZelImageWrapMode_Repeat, &error),
		nullptr);
	EXPECT_THAT(error, HasSubstr("no texels"));
}

}

namespace {

// A surface holding `bytes` from its first row on, as another process hands texels over.
struct TexelSurface
{
	TexelSurface(uint16_t wide, uint16_t high, const std::vector<uint8_t> &bytes) : surface(ZelIoSurface_create(wide, high))
	{
		if (surface)
			std::memcpy(ZelIoSurface_getPixels(surface), bytes.data(), std::min<size_t>(bytes.size(), size_t(wide) * high * 4));
	}
	~TexelSurface()
	{
		if (surface) {
			ZelIoSurface_unlink(surface);
			ZelIoSurface_release(surface);
		}
	}
	uint32_t id() const { return ZelIoSurface_getId(surface); }
	ZelIoSurface surface;
};

ZelImage fromForm(const std::string &json)
{
	json_object *form = json_tokener_parse(json.c_str());
	ZelImage image = ZelImage_makeFromJson(form);
	json_object_put(form);
	return image;
}

// The two forms a cube map's and a volume's texels come across in, from another process's
// surface. Each kind in a test of its own: each is its own process, whose driver then compiles
// one kind of sampler.
struct TexelForms
{
	static std::vector<uint8_t> flatCube()
	{
		std::vector<uint8_t> bytes;
		FlatFaces faces(4);
		for (const auto &face : faces.bytes)
			bytes.insert(bytes.end(), face.begin(), face.end());
		return bytes;
	}
	std::vector<uint8_t> cubeBytes = flatCube(), volumeBytes = rampVolume(2, 2, 2);
	TexelSurface cubeSurface{4, 24, cubeBytes}, volumeSurface{8, 1, volumeBytes};
	const std::string cube = R"({"texels": "cubeMap", "ioSurface": )" + std::to_string(cubeSurface.id());
	const std::string volume = R"({"texels": "volume", "ioSurface": )" + std::to_string(volumeSurface.id());
};

TEST(TexelForm, ACubeMapComesAcrossAndItsSurfaceIsGivenBack)
{
	TexelForms forms;
	ASSERT_NE(forms.cubeSurface.surface, nullptr);
	Held image(fromForm(forms.cube + R"(, "size": 4, "vflip": false})"));
	ASSERT_NE(*image, nullptr);
	EXPECT_TRUE(zel::isCubeMapImage(*image));
	const float red[4] = {1, 0, 0, 1};
	expectColour(sampleAt(*image, "samplerCube", ZelPoint3d_make(1, 0, 0)), red, 0, "+X");
	EXPECT_EQ(ZelIoSurface_getSignalCount(forms.cubeSurface.surface), 1u);  // given back
}

TEST(TexelForm, AVolumeComesAcross)
{
	TexelForms forms;
	ASSERT_NE(forms.volumeSurface.surface, nullptr);
	Held image(fromForm(forms.volume + R"(, "size": [2, 2, 2], "channels": 4, "float": false})"));
	ASSERT_NE(*image, nullptr);
	EXPECT_EQ(zel::volumeSizeZ(*image), 2u);
	const float texel111[4] = {60 / 255.f, 60 / 255.f, 60 / 255.f, 1};
	expectColour(sampleAt(*image, "sampler3D", ZelPoint3d_make(0.75f, 0.75f, 0.75f)), texel111, 1e-6f, "(1, 1, 1)");
}

TEST(TexelForm, MalformedFormsReadAsNoImage)
{
	TexelForms forms;
	const std::string &cube = forms.cube, &volume = forms.volume;
	// What another process may send: every number is checked against the surface first.
	const std::string malformed[] = {
		cube + R"(, "size": 0})",
		cube + R"(, "size": 2})",          // the surface is of another shape
		cube + R"(, "size": 8})",          // more than the surface holds
		cube + R"(, "size": "4"})",
		cube + "}",
		R"({"texels": "cubeMap", "size": 4})",
		R"({"texels": "cubeMap", "ioSurface": 4294967295, "size": 4})",
		R"({"texels": "cubeMap", "ioSurface": -3, "size": 4})",
		R"({"texels": "sphere", "ioSurface": 1, "size": 4})",
		R"({"texels": 7})",
		volume + R"(, "size": [2, 2], "channels": 4})",
		volume + R"(, "size": [2, 2, 2], "channels": 5})",
		volume + R"(, "size": [4, 4, 4], "channels": 4})",     // more than the surface holds
		volume + R"(, "size": [2, 2, 2], "channels": 2})",     // no texture format
		volume + R"(, "size": [2, 4, 1], "channels": 1})",     // less deep than high
		volume + R"(, "size": [0, 2, 2], "channels": 1})",
	};
	for (const std::string &form : malformed) {
		Held image(fromForm(form));
		EXPECT_EQ(*image, nullptr) << form;
	}
}

}
