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

#include <array>
#include <cmath>
#include <vector>
#include <string>

using zel::test::Held;
using namespace zel::shadertoyNode;

namespace {

// A Cube A program under the current form's header, its channel 0 declared as the site
// declares a channel reading a cube map.
Held<ZelShader> cubeProgram(const std::string &program)
{
	std::string header = zel_image_make_shadertoy_program__currentFormHeader;
	// The header must hold this declaration to the letter: if find found nothing, replace would
	// throw. Only channel 0 changes, so texture(iChannel0, ...) then takes a direction, while the
	// rest of the header stays as it is.
	std::string sampler2D = "uniform sampler2D iChannel0;";
	header.replace(header.find(sampler2D), sampler2D.size(), "uniform samplerCube iChannel0;");
	std::string fragment = header + program + "\nvoid zelShadertoyZeroGlobals() {}\n" + cubePassFooter;
	ZelShader shader = ZelShader_make("Cube A");
	ZelShader_addSource(shader, ZelMesh_IndividualTriangles, zel_image_make_shadertoy_program__vertexShader, nullptr,
		fragment.c_str());
	return Held<ZelShader>(shader);
}

// GL's cube-map lookup, forwards: the face a direction selects and its s, t in 0..1 (the
// major-axis face-selection table GL defines).
void glLookup(const float d[3], unsigned &face, float &s, float &t)
{
	// The component of largest size picks the axis and its sign picks the face; the other two,
	// divided by it, give the position. (1, 0.5, -0.25) selects face 0 with sc 0.25, tc -0.5 and
	// ma 1, so s = 0.625 and t = 0.25. Ties go to x, then y. The zero vector is not to be passed,
	// as it divides 0 by 0.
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
	// The pass needs its faces before it can draw, so clear has to come first; a draw without it
	// returns false.
	ASSERT_TRUE(pass.clear(size, &error)) << error;
	// The ray itself is the colour, so reading the faces back gives each texel's direction. Alpha
	// is 1 only for an origin at zero, where length(rayOri) adds nothing.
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
				// The drawn direction goes back through the lookup and has to land on the centre
				// of the texel it came from: column 3 of 16 has s = 3.5/16 = 0.21875, and s × 16
				// is 3.5 again.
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
	// Halving and shifting brings each component from -1..1 to 0..1. The reader applies the same
	// mapping to its own direction before comparing.
	Held<ZelShader> shader = cubeProgram(
		"void mainCubemap(out vec4 fragColor, in vec2 fragCoord, in vec3 rayOri, in vec3 rayDir)\n"
		"{ fragColor = vec4(rayDir * 0.5 + 0.5, 1.0); }\n");
	ASSERT_TRUE(pass.draw(*shader, false));
	Held reader(ZelShader_make("reader"));
	// The 32 × 16 pixels are spread over the whole sphere, the column for the angle around Y and
	// the row for the angle from +Y, so lookups fall on each face.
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
	// Binds the newest faces again before each draw, so that frame n reads what frame n - 1 wrote.
	// Each draw adds 1 to red, and five from black make 5.
	auto frame = [&] {
		ZelShader_setUniform_ZelImageSampled(*shader, "iChannel0", pass.lastWritten(), ZelImageFilter_Nearest,
			ZelImageWrapMode_ClampEdge);
		return pass.draw(*shader, false);
	};
	auto countIn = [&](unsigned face, uint32_t column, uint32_t row) {
		std::array<std::vector<float>, 6> faces = zel::readCubeMapFaces(pass.lastWritten());
		// -1 cannot be a count, so faces that were not read back fail the comparison instead of
		// indexing an empty vector.
		return faces[face].empty() ? -1.f : faces[face][(row * 8 + column) * 4];
	};
	for (int n = 1; n <= 5; ++n)
		ASSERT_TRUE(frame());
	// Values above 1 show that the faces are not clamped to 0..1; half floats hold whole numbers
	// this small exactly.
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
	// An 8-wide face halves to 4, 2 and 1, so level 3 is the single texel; x is the largest
	// component of the direction, so face 0 is read.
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
		// Index 2 is red in BGRA order. Half the columns are 1, so the mean is 0.5, or 127.5 of
		// 255.
		EXPECT_NEAR(pixel[2], mipmaps ? 128 : 0, 2) << (mipmaps ? "with" : "without") << " mipmaps";
	}
	// Two copies of six faces at 8 bytes a texel: 96 MiB for faces 1024 wide.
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
	// The capture keeps whatever is printed about the deliberate error out of the test log; its
	// text is not checked.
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
	// A volume reports its three sizes and a flat picture has depth 1. A cube map picture reports
	// zeros, while Cube A's faces report their width and height, though both are sampled as cubes.
	// A channel without a picture also reports zeros.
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
	// A picture of another kind reads as no picture, so a cube sampler is not handed a 2D or 3D
	// texture.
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
	// The same kind can give two types: in a sound pass only cubemap has its own sampler, while
	// cubeA and volume fall back to sampler2D. A null kind is treated like none.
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

namespace {

struct Text
{
	explicit Text(const char *text) : value(ZelText_make(text)) { ZelText_retain(value); }
	~Text() { ZelText_release(value); }
	ZelText operator*() const { return value; }
	ZelText value;
};

// The program node with a Cube A pass, as the composition calls it.
struct CubeNode
{
	using Passes = zel_image_make_shadertoy_program_Passes;
	using Instance = zel_image_make_shadertoy_program_Instance;

	// Sets each binding to None and points the common, buffer and key texts at one shared empty
	// text, so a test fills in just the channels and passes it is about.
	CubeNode(const char *image, const char *cube) : imageText(ZelText_make(image)), cubeText(ZelText_make(cube))
	{
		ZelText_retain(imageText);
		ZelText_retain(cubeText);
		empty = ZelText_make("");
		ZelText_retain(empty);
		passes.common = empty;
		for (ZelText &buffer : passes.buffers)
			buffer = empty;
		passes.pressedKeys = empty;
		for (auto &pass : passes.bindings)
			for (auto &binding : pass)
				binding = {zel_image_make_shadertoy_program_None, ZelImageFilter_Linear, ZelImageWrapMode_ClampEdge, true};
		for (auto &binding : passes.cubeABindings)
			binding = {zel_image_make_shadertoy_program_None, ZelImageFilter_Linear, ZelImageWrapMode_ClampEdge, true};
		passes.cubeA = cubeText;
		passes.cubeSize = 8;
		passes.stepBuffers = true;
		instance = zel_image_make_shadertoy_program__nodeInstanceInit(imageText);
		ZelRetain(instance);
	}
	~CubeNode()
	{
		// The instance is finished before its own reference is dropped, and the texts it was given
		// go last.
		zel_image_make_shadertoy_program__nodeInstanceFini(&instance);
		ZelRelease(instance);
		ZelText_release(imageText);
		ZelText_release(cubeText);
		ZelText_release(empty);
	}
	// The Image pass's first pixel as RGBA bytes after drawing `frame`, or empty.
	std::vector<uint8_t> frameAt(ZelInteger frame, ZelInteger width = 2, ZelInteger height = 2)
	{
		ZelImageFilter filters[4] = {};
		ZelImageWrapMode wraps[4] = {};
		ZelBoolean vFlips[4] = {1, 1, 1, 1};
		ZelImage output = nullptr;
		// Passes and pictures are handed over on each call, so a test may change them between
		// frames and see the effect on the next one.
		zel_image_make_shadertoy_program__nodeInstanceEventWithPasses(&instance, imageText, &passes, width, height, 0.5, 0.1,
			frame, 60, 0, 0, 0, 0, 0, ZelImageColorDepth_8, ZelImageAlpha_Opaque, pictures, filters, wraps, vFlips, &output);
		Held<ZelImage> held(output);
		// No output is how a refused size or a compile error shows; the reason is then read from
		// the instance.
		if (!output)
			return {};
		std::vector<uint8_t> pixels = zel::test::bgra(output);
		return {pixels[2], pixels[1], pixels[0], pixels[3]};
	}

	ZelText imageText, cubeText, empty;
	Passes passes{};
	ZelImage pictures[4] = {};  // the composition's channel pictures, not retained
	Instance *instance = nullptr;
};

// Cube A adds one to every texel each frame, reading its own last frame; Image shows the
// count along +X, and the faces' size in green.
const char *const countingCube =
	"void mainCubemap(out vec4 c, in vec2 f, in vec3 o, in vec3 d) { c = texture(iChannel0, d) + vec4(1.0, 0.0, 0.0, 0.0); }";
// Dividing by 255 cancels the scaling to 8 bits, so the bytes hold the plain numbers: a count of 5
// is stored as 5/255 and read back as 5. Blue is the third component of the resolution, 1 for Cube
// A.
const char *const showingCount =
	"void mainImage(out vec4 c, in vec2 f) { c = vec4(texture(iChannel0, vec3(1.0, 0.0, 0.0)).r / 255.0, "
	"iChannelResolution[0].x / 255.0, iChannelResolution[0].z / 255.0, 1.0); }";

TEST(CubeNode, CubeACountsFramesExactlyAndEveryPassReadsItWithItsSize)
{
	CubeNode node(showingCount, countingCube);
	node.passes.cubeABindings[0].source = zel_image_make_shadertoy_program_CubeA;
	node.passes.bindings[zel_image_make_shadertoy_program_imagePass][0].source = zel_image_make_shadertoy_program_CubeA;
	// Forty frames keep the count well under 255, where a byte would saturate. They run in order,
	// as each adds to the one before.
	for (ZelInteger frame = 0; frame < 40; ++frame) {
		std::vector<uint8_t> pixel = node.frameAt(frame);
		ASSERT_EQ(pixel.size(), 4u) << zel_image_make_shadertoy_program__getAllCompileErrors(node.instance);
		// Image runs after Cube A: it sees this frame's count, frame + 1.
		EXPECT_EQ(pixel, (std::vector<uint8_t>{uint8_t(frame + 1), 8, 1, 255})) << "frame " << frame;
	}
	// Frame 0 starts again from black.
	EXPECT_EQ(node.frameAt(0)[0], 1);
}

TEST(CubeNode, ABufferReadsCubeAsLastFrameAndAChangedKindRebuildsTheProgram)
{
	CubeNode node("void mainImage(out vec4 c, in vec2 f) { c = texture(iChannel0, f / iResolution.xy); }", countingCube);
	Text buffer((
		"void mainImage(out vec4 c, in vec2 f) { c = vec4(texture(iChannel0, vec3(0.0, 0.0, -1.0)).r / 255.0); }"));
	node.passes.buffers[0] = *buffer;
	node.passes.cubeABindings[0].source = zel_image_make_shadertoy_program_CubeA;
	node.passes.bindings[0][0].source = zel_image_make_shadertoy_program_CubeA;
	node.passes.bindings[zel_image_make_shadertoy_program_imagePass][0].source = zel_image_make_shadertoy_program_BufferA;
	// Buffer A is drawn before Cube A, so it finds the count of the frame before: at frame 3 Image
	// shows 3, where reading Cube A directly gives 4.
	for (ZelInteger frame = 0; frame < 5; ++frame)
		EXPECT_EQ(node.frameAt(frame)[0], uint8_t(frame)) << "frame " << frame;
	// Bound to nothing, the buffer's channel is a sampler2D again: the cube lookup no longer compiles.
	node.passes.bindings[0][0].source = zel_image_make_shadertoy_program_None;
	// The buffer's text is unchanged; the binding alone has to cause the rebuild, or the old
	// program would still draw.
	EXPECT_TRUE(node.frameAt(5).empty());
	EXPECT_NE(zel_image_make_shadertoy_program__getAllCompileErrors(node.instance), nullptr);
}

TEST(CubeNode, ACubeMapPictureIsBoundAsItIsFrameAfterFrameWithNoCopy)
{
	// Uploaded once, when the composition reads its input: a frame binds that very texture
	// again, makes nothing, and a 2D picture on a cube channel reads nothing.
	std::array<std::vector<uint8_t>, 6> faces;
	std::array<const uint8_t *, 6> files;
	for (unsigned i = 0; i < 6; ++i) {
		// Each face has one grey, 0 to 200 in steps of 40. The shader looks along -Z, which is
		// face 5, so 5 × 40 = 200 is expected.
		faces[i].assign(4 * 4 * 4, uint8_t(40 * i));
		files[i] = faces[i].data();
	}
	std::string error;
	Held cube(zel::makeCubeMapImage(files, 4, false, ZelImageFilter_Mipmap, &error));
	ASSERT_NE(*cube, nullptr) << error;
	CubeNode node("void mainImage(out vec4 c, in vec2 f) { c = texture(iChannel0, vec3(0.0, 0.0, -1.0)); }", "");
	node.passes.bindings[zel_image_make_shadertoy_program_imagePass][0] = {zel_image_make_shadertoy_program_CubeMap,
		ZelImageFilter_Mipmap, ZelImageWrapMode_Repeat, true};
	node.pictures[0] = *cube;
	EXPECT_EQ(node.frameAt(0)[0], 200);
	// Taken after the first frame, as that one builds the program and its channels; later frames
	// must leave the figure unchanged.
	size_t heapAfterFirst = zel::heapTrackedCount();
	for (ZelInteger frame = 1; frame < 4; ++frame)
		EXPECT_EQ(node.frameAt(frame)[0], 200);
	EXPECT_EQ(zel::heapTrackedCount(), heapAfterFirst);
	const Channel &channel = node.instance->passes[zel_image_make_shadertoy_program_imagePass].channels[0];
	EXPECT_EQ(channel.sampled, *cube);
	EXPECT_TRUE(channel.direct);
	Held picture(ZelImage_makeColorImage(ZelColor{1, 1, 1, 1}, 4, 4));
	node.pictures[0] = *picture;
	// The picture is white, so 0 cannot come from it: a flat picture on a cube channel leaves the
	// lookup black.
	EXPECT_EQ(node.frameAt(4)[0], 0);
}

TEST(CubeNode, CubeAErrorsNameThePassAndItsSizeIsBounded)
{
	struct Case { const char *cube; ZelInteger size; const char *error; };
	// In the first case the line is counted in the pass's own text, not in the longer source with
	// the header before it.
	const Case cases[] = {
		{"void mainCubemap(out vec4 c, in vec2 f, in vec3 o, in vec3 d) { c = nothing; }", 8, "Cube A: Line 1"},
		{"void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }", 8, "no void mainCubemap"},
		{countingCube, 0, "Cube A's faces must be 1 to 8192 pixels wide, not 0"},
		{countingCube, 8193, "not 8193"},
	};
	for (const Case &c : cases) {
		CubeNode node(showingCount, c.cube);
		node.passes.cubeSize = c.size;
		EXPECT_TRUE(node.frameAt(0).empty()) << c.error;
		const char *compile = zel_image_make_shadertoy_program__getAllCompileErrors(node.instance);
		const char *size = zel_image_make_shadertoy_program__getSizeError(node.instance);
		// A case fails either in compiling or on its size, and the other message may be null;
		// joined, one check serves both.
		std::string said = std::string(compile ? compile : "") + (size ? size : "");
		EXPECT_THAT(said, testing::HasSubstr(c.error));
	}
	// Its two copies of six faces count toward what the buffers may take: 6 GiB of faces and
	// a buffer of just over 2 GiB are refused before anything is made.
	CubeNode node(showingCount, countingCube);
	Text buffer(("void mainImage(out vec4 c, in vec2 f) { c = vec4(1.0); }"));
	node.passes.buffers[0] = *buffer;
	// 2 × 6 × 8192 × 8192 × 8 bytes is 6 GiB. The buffer's two images take 2 × 8192 × 8200 × 16
	// bytes, which is 2 GiB and 2 MiB; at 8192 rows the sum would be exactly 8 GiB.
	node.passes.cubeSize = 8192;
	EXPECT_TRUE(node.frameAt(0, 8192, 8200).empty());
	const char *size = zel_image_make_shadertoy_program__getSizeError(node.instance);
	EXPECT_THAT(size ? size : "", testing::HasSubstr("8.0 GiB (1 buffer of two 32-bit float images, and Cube A's faces)"));
}

}
