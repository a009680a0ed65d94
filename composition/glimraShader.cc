// composition/glimraShader.cc: the fragment program glimra renders by default: curtains of
// coloured light swaying over a starry sky, mirrored in a rippling sea. It reads only the
// resolution and the time, and costs a few dozen operations a pixel, so a 1280x720 frame
// renders quickly even on a software rasteriser.
#include "composition/glimra.h"

const char *const glimra::fragmentShaderSource = R"glsl(
float hash(vec2 p)
{
	return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453);
}

// A sum of three sines: a slow sway with two faster ripples on it.
float sway(float x, float t, float k)
{
	return sin(x * k + t) * 0.5 + sin(x * k * 1.7 - t * 1.3) * 0.25 + sin(x * k * 3.1 + t * 0.7) * 0.125;
}

vec3 sky(vec2 p, float t)
{
	vec3 colour = mix(vec3(0.09, 0.04, 0.18), vec3(0.005, 0.01, 0.05), clamp(p.y * 0.8 + 0.3, 0.0, 1.0));

	// Stars: one in a few cells of a fine grid, each at its own place, twinkling.
	vec2 grid = p * 80.0;
	vec2 cell = floor(grid);
	vec2 offset = (vec2(hash(cell + 3.1), hash(cell + 5.7)) - 0.5) * 0.6;
	float star = step(0.97, hash(cell)) * (1.0 - smoothstep(0.0, 0.12, length(fract(grid) - 0.5 - offset)));
	colour += star * (0.6 + 0.4 * sin(t * 3.0 + hash(cell + 7.0) * 40.0)) * smoothstep(-0.2, 0.4, p.y);

	// Three curtains of light, each a band that sways, streaked with rays.
	for (int i = 0; i < 3; i++) {
		float fi = float(i);
		float centre = 0.2 + 0.2 * fi + 0.1 * sway(p.x, t * (0.6 + 0.2 * fi), 1.5 + fi);
		float band = exp(-abs(p.y - centre) * (9.0 - 2.0 * fi)) * smoothstep(centre - 0.45, centre, p.y);
		float rays = 0.6 + 0.4 * sin(p.x * (18.0 + 7.0 * fi) + t * 2.0 + sway(p.x, t, 4.0) * 3.0);
		vec3 tint = 0.5 + 0.5 * cos(vec3(0.0, 2.1, 4.2) + fi * 1.3 + t * 0.25 + p.x * 0.8);
		colour += tint * band * rays * 0.5;
	}
	return colour;
}

void main()
{
	vec2 p = (2.0 * gl_FragCoord.xy - iResolution.xy) / iResolution.y;
	float t = iGlobalTime;
	const float horizon = -0.35;

	vec3 colour;
	if (p.y > horizon) {
		colour = sky(p, t);
	} else {
		// The sea mirrors the sky, darker with depth, its ripples finer near the horizon.
		float depth = horizon - p.y;
		float ripple = 0.03 * sin(depth * 70.0 / (depth + 0.15) - t * 2.5) * depth;
		colour = sky(vec2(p.x + ripple, 2.0 * horizon - p.y), t) * (0.6 - 0.4 * depth) + vec3(0.0, 0.01, 0.03);
	}
	colour += vec3(0.35, 0.2, 0.45) * exp(-abs(p.y - horizon) * 30.0) * 0.4;

	// Soft tone mapping, then gamma.
	colour = 1.0 - exp(-colour * 1.6);
	gl_FragColor = vec4(pow(colour, vec3(1.0 / 2.2)), 1.0);
}
)glsl";
