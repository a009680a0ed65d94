// tests/node/shadertoy/ZelShadertoyCubePass_test.cc: the Cube A pass drawn by Mesa: its rays,
// its feedback and its mipmaps.
#include "graphics/ZelCubeMap.h"
#include "graphics/ZelImageRenderer.h"
#include "graphics/ZelVolume.h"
#include "node/shadertoy/ZelShadertoyChannelCube.h"
#include "node/shadertoy/ZelShadertoyCubePass.h"
#include "node/shadertoy/ZelShadertoyProgramText.h"
#include "tests/graphics/GraphicsTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

using zel::test::Held;
using namespace zel::shadertoyNode;

namespace {

// A Cube A program under the current form's header, its channel 0 declared as the site
// declares a channel reading a cube map.
Held<ZelShader> cubeProgram(const std::string &program)
{
	std::string header = zel_image_make_shadertoy_program__currentFormHeader;
	std::string sampler2D = "uniform sampler2D iChannel0;";
	header.replace(header.find(sampler2D), sampler2D.size(), "uniform samplerCube iChannel0;");
	std::string fragment = header + program + cubePassFooter;
	ZelShader shader = ZelShader_make("Cube A");
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, zel_image_make_shadertoy_program__vertexShader, nullptr,
		fragment.c_str());
	return Held<ZelShader>(shader);
}

// GL's cube-map lookup, forwards: the face a direction selects and its s, t in 0..1 (the
// major-axis face-selection table GL defines).
void glLookup(const float d[3], unsigned &face, float &s, float &t)
{
	float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
	float sc, tc, ma;
	if (ax >= ay && ax >= az) {
		face = d[0] > 0 ? 0 : 1;
		sc = d[0] > 0 ? -d[2] : d[2];
		tc = -d[1];
		ma = ax;
	} else if (ay >= az) {
		face = d[1] > 0 ? 2 : 3;
		sc = d[0];
		tc = d[1] > 0 ? d[2] : -d[2];
		ma = ay;
	} else {
		face = d[2] > 0 ? 4 : 5;
		sc = d[2] > 0 ? d[0] : -d[0];
		tc = -d[1];
		ma = az;
	}
	s = (sc / ma + 1) / 2;
	t = (tc / ma + 1) / 2;
}

TEST(CubePass, EachTexelsRayIsTheDirectionGlLooksThatTexelUpBy)
{
	const uint32_t size = 16;
	CubePass pass;
	std::string error;
	ASSERT_TRUE(pass.clear(size, &error)) << error;
	Held<ZelShader> shader = cubeProgram(
		"void mainCubemap(out vec4 fragColor, in vec2 fragCoord, in vec3 rayOri, in vec3 rayDir)\n"
		"{ fragColor = vec4(rayDir, 1.0 + length(rayOri)); }\n");
	ASSERT_TRUE(pass.draw(*shader, false));
	std::array<std::vector<float>, 6> faces = zel::readCubeMapFaces(pass.lastWritten());
	for (unsigned face = 0; face < 6; ++face) {
		ASSERT_EQ(faces[face].size(), size * size * 4);
		for (uint32_t row = 0; row < size; ++row)
			for (uint32_t column = 0; column < size; ++column) {
				const float *d = &faces[face][(row * size + column) * 4];
				std::string where = "face " + std::to_string(face) + " texel (" + std::to_string(column) + ", " +
					std::to_string(row) + ")";
				EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1, 2e-3) << where;
				EXPECT_EQ(d[3], 1) << where << ": the ray's origin is not (0, 0, 0)";
				unsigned looked = 9;
				float s = -1, t = -1;
				glLookup(d, looked, s, t);
				EXPECT_EQ(looked, face) << where;
				// Half a texel is 1/32; the half-float direction lands well inside it.
				EXPECT_NEAR(s * size, column + 0.5f, 0.05f) << where;
				EXPECT_NEAR(t * size, row + 0.5f, 0.05f) << where;
			}
	}
}

TEST(CubePass, SamplingTheFacesAlongADirectionReadsTheTexelDrawnWithIt)
{
	// The same rule on the GPU: an Image pass's lookup of the finished Cube A.
	CubePass pass;
	std::string error;
	ASSERT_TRUE(pass.clear(64, &error)) << error;
	Held<ZelShader> shader = cubeProgram(
		"void mainCubemap(out vec4 fragColor, in vec2 fragCoord, in vec3 rayOri, in vec3 rayDir)\n"
		"{ fragColor = vec4(rayDir * 0.5 + 0.5, 1.0); }\n");
	ASSERT_TRUE(pass.draw(*shader, false));
	Held reader(ZelShader_make("reader"));
	ZelShader_addSource(*reader, ZelMesh_IndividualTriangles, zel_image_make_shadertoy_program__vertexShader, nullptr,
		"#version 330\nuniform samplerCube cube;\nout vec4 color;\n"
		"void main() {\n"
		"  float phi = gl_FragCoord.x / 32.0 * 6.2831853, theta = gl_FragCoord.y / 16.0 * 3.1415927;\n"
		"  vec3 d = vec3(sin(theta) * cos(phi), cos(theta), sin(theta) * sin(phi));\n"
		"  color = vec4(abs(texture(cube, d).rgb - (d * 0.5 + 0.5)) * 8.0, 1.0);\n}\n");
	ZelShader_setUniform_ZelImageSampled(*reader, "cube", pass.lastWritten(), ZelImageFilter_Nearest,
		ZelImageWrapMode_ClampEdge);
	Held out(ZelImageRenderer_render(*reader, 32, 16, ZelImageColorDepth_8));
	std::vector<uint8_t> pixels = zel::test::bgra(*out);
	ASSERT_EQ(pixels.size(), 32u * 16 * 4);
	// A nearest texel of a 64-pixel face is within 1/64 of the direction: scaled by 8 and
	// halved, under 0.07 of full scale (18 of 255).
	uint8_t worst = 0;
	for (size_t i = 0; i < pixels.size(); i += 4)
		worst = std::max({worst, pixels[i], pixels[i + 1], pixels[i + 2]});
	EXPECT_LE(worst, 18);
}

TEST(CubePass, ThePassReadsItsOwnPreviousFrameAndCountsFramesExactly)
{
	CubePass pass;
	std::string error;
	ASSERT_TRUE(pass.clear(8, &error)) << error;
	Held<ZelShader> shader = cubeProgram(
		"void mainCubemap(out vec4 fragColor, in vec2 fragCoord, in vec3 rayOri, in vec3 rayDir)\n"
		"{ fragColor = texture(iChannel0, rayDir) + vec4(1.0, 0.0, 0.0, 0.0); }\n");
	auto frame = [&] {
		ZelShader_setUniform_ZelImageSampled(*shader, "iChannel0", pass.lastWritten(), ZelImageFilter_Nearest,
			ZelImageWrapMode_ClampEdge);
		return pass.draw(*shader, false);
	};
	auto countIn = [&](unsigned face, uint32_t column, uint32_t row) {
		std::array<std::vector<float>, 6> faces = zel::readCubeMapFaces(pass.lastWritten());
		return faces[face].empty() ? -1.f : faces[face][(row * 8 + column) * 4];
	};
	for (int n = 1; n <= 5; ++n)
		ASSERT_TRUE(frame());
	EXPECT_EQ(countIn(0, 3, 4), 5);
	EXPECT_EQ(countIn(3, 0, 7), 5);
	EXPECT_EQ(countIn(5, 7, 0), 5);
	// A restart starts again from transparent black.
	ASSERT_TRUE(pass.clear(8, &error));
	ASSERT_TRUE(frame());
	ASSERT_TRUE(frame());
	EXPECT_EQ(countIn(2, 1, 1), 2);
}

TEST(CubePass, MipmapsAreMadeAfterTheSixFacesWhenAsked)
{
	CubePass pass;
	std::string error;
	ASSERT_TRUE(pass.clear(8, &error)) << error;
	// Alternating columns of 0 and 1: the one-texel level is their mean.
	Held<ZelShader> shader = cubeProgram(
		"void mainCubemap(out vec4 fragColor, in vec2 fragCoord, in vec3 rayOri, in vec3 rayDir)\n"
		"{ fragColor = vec4(mod(floor(fragCoord.x), 2.0), 0.0, 0.0, 1.0); }\n");
	Held reader(ZelShader_make("lod"));
	ZelShader_addSource(*reader, ZelMesh_IndividualTriangles, zel_image_make_shadertoy_program__vertexShader, nullptr,
		"#version 330\nuniform samplerCube cube;\nout vec4 color;\n"
		"void main() { color = textureLod(cube, vec3(1.0, 0.1, 0.2), 3.0); }\n");
	// Without mipmaps the copy has no level 3 and the lookup reads black.
	for (bool mipmaps : {false, true}) {
		ASSERT_TRUE(pass.draw(*shader, mipmaps));
		ZelShader_setUniform_ZelImageSampled(*reader, "cube", pass.lastWritten(), ZelImageFilter_Mipmap,
			ZelImageWrapMode_ClampEdge);
		Held out(ZelImageRenderer_render(*reader, 1, 1, ZelImageColorDepth_8));
		std::vector<uint8_t> pixel = zel::test::bgra(*out);
		ASSERT_EQ(pixel.size(), 4u);
		EXPECT_NEAR(pixel[2], mipmaps ? 128 : 0, 2) << (mipmaps ? "with" : "without") << " mipmaps";
	}
	EXPECT_EQ(CubePass::memoryBytes(1024, false), 2ull * 6 * 1024 * 1024 * 8);
}

TEST(CubePass, NothingIsDrawnWithoutFacesOrProgram)
{
	CubePass pass;
	Held<ZelShader> shader = cubeProgram("void mainCubemap(out vec4 c, in vec2 f, in vec3 o, in vec3 d) { c = vec4(1); }\n");
	EXPECT_FALSE(pass.draw(*shader, false));
	std::string error;
	EXPECT_FALSE(pass.clear(0, &error));
	EXPECT_THAT(error, testing::HasSubstr("must be 1 to"));
	ASSERT_TRUE(pass.clear(4, &error));
	EXPECT_FALSE(pass.draw(nullptr, false));
	// A program that does not compile draws nothing, and the last copy stays.
	ZelImage before = pass.lastWritten();
	Held<ZelShader> broken = cubeProgram("void mainCubemap(out vec4 c, in vec2 f, in vec3 o, in vec3 d) { c = 1; }\n");
	testing::internal::CaptureStderr();
	EXPECT_FALSE(pass.draw(*broken, false));
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(pass.lastWritten(), before);
}

}

namespace {

TEST(CubeChannels, EachKindReadsOnlyItsOwnImagesWithTheSitesResolution)
{
	std::vector<uint8_t> face(4 * 4 * 4, 200);
	std::array<const uint8_t *, 6> files;
	files.fill(face.data());
	std::string error;
	Held cube(zel::makeCubeMapImage(files, 4, true, ZelImageFilter_Linear, &error));
	std::vector<uint8_t> texels(2 * 2 * 5, 9);
	Held volume(zel::makeVolumeImage({2, 2, 5, 1, false, texels.data()}, ZelImageFilter_Linear,
		ZelImageWrapMode_Repeat, &error));
	Held picture(ZelImage_makeColorImage(ZelColor{1, 0, 0, 1}, 3, 2));
	CubePass pass;
	ASSERT_TRUE(pass.clear(16, &error)) << error;
	ASSERT_NE(*cube, nullptr);
	ASSERT_NE(*volume, nullptr);

	auto p3 = [](ZelPoint3d p) { return std::vector<float>{p.x, p.y, p.z}; };
	EXPECT_EQ(p3(channelResolution(*volume)), (std::vector<float>{2, 2, 5}));
	EXPECT_EQ(p3(channelResolution(*cube)), (std::vector<float>{0, 0, 0}));
	EXPECT_EQ(p3(channelResolution(pass.lastWritten())), (std::vector<float>{16, 16, 1}));
	EXPECT_EQ(p3(channelResolution(*picture)), (std::vector<float>{3, 2, 1}));
	EXPECT_EQ(p3(channelResolution(nullptr)), (std::vector<float>{0, 0, 0}));

	ZelImage given[4] = {*cube, *volume, *picture, nullptr};
	Instance instance{};  // the kinds keep nothing in it
	auto inputs = [&](unsigned channel) {
		return ChannelInputs{instance, zel_image_make_shadertoy_program_File, channel, given};
	};
	EXPECT_EQ(readCubeMap(inputs(0)).image, *cube);
	EXPECT_TRUE(readCubeMap(inputs(0)).readInPlace && readCubeMap(inputs(0)).upright);
	EXPECT_EQ(readCubeMap(inputs(1)).image, nullptr);
	EXPECT_EQ(readCubeMap(inputs(2)).image, nullptr);
	EXPECT_EQ(readVolume(inputs(1)).image, *volume);
	EXPECT_EQ(readVolume(inputs(0)).image, nullptr);
	EXPECT_EQ(readVolume(inputs(3)).image, nullptr);
	ChannelRead cubeA = readCubeA(pass);
	EXPECT_EQ(cubeA.image, pass.lastWritten());
	EXPECT_TRUE(cubeA.changesEachFrame);
}

TEST(CubeChannels, SamplerTypesFollowTheKind)
{
	struct Case { const char *kind, *sampler, *sound; };
	const Case cases[] = {{"cubemap", "samplerCube", "samplerCube"}, {"cubeA", "samplerCube", "sampler2D"},
		{"volume", "sampler3D", "sampler2D"}, {"file", "sampler2D", "sampler2D"}, {"none", "sampler2D", "sampler2D"},
		{nullptr, "sampler2D", "sampler2D"}};
	for (const Case &c : cases) {
		EXPECT_STREQ(samplerTypeForKind(c.kind), c.sampler) << (c.kind ? c.kind : "null");
		EXPECT_STREQ(soundPassSamplerType(c.kind), c.sound) << (c.kind ? c.kind : "null");
	}
}

}
