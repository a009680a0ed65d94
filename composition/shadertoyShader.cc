// composition/shadertoyShader.cc: the program shadertoy renders until a runner sets another:
// soft interfering rings of colour drifting over time, in the current form, reading the
// resolution, the time and the mouse. Cheap enough for a software rasteriser.
#include "composition/shadertoy.h"

const char *const shadertoy::defaultProgram = R"glsl(void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec2 uv = (2.0 * fragCoord - iResolution.xy) / iResolution.y;
	vec2 centre = iMouse.z > 0.0 ? (2.0 * iMouse.xy - iResolution.xy) / iResolution.y : vec2(0.0);
	float t = iTime;
	float wave = 0.0;
	for (int i = 0; i < 3; i++) {
		float fi = float(i);
		vec2 source = centre + 0.6 * vec2(cos(t * (0.3 + 0.1 * fi) + fi * 2.1), sin(t * (0.4 - 0.05 * fi) + fi * 1.3));
		wave += sin(length(uv - source) * (14.0 + 3.0 * fi) - t * 2.0);
	}
	vec3 colour = 0.5 + 0.5 * cos(wave * 0.8 + t * 0.5 + vec3(0.0, 2.1, 4.2));
	colour *= 1.0 - 0.3 * dot(uv, uv) / 2.0;
	fragColor = vec4(colour, 1.0);
}
)glsl";
