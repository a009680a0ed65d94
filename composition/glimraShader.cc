// composition/glimraShader.cc: the fragment program glimra renders by default: curtains of
// northern light swaying over a starry sky, mirrored in a rippling sea. It reads only the
// resolution and the time, and costs a few dozen operations a pixel, so a 1280x720 frame
// renders quickly even on a software rasteriser.
#include "composition/glimra.h"

// Paints one frame as a function of pixel and time, in GLSL text that expects iResolution and
// iGlobalTime to be declared by whoever compiles it. main scales the pixel so that the picture's
// height runs from -1 to 1, then calls sky once, either directly or for the reflected point below
// the horizon at -0.45. For p.y = -0.65 the depth is 0.2, the sky is read at height -0.25 and
// dimmed by 0.55 - 0.1 = 0.45. sky sums stars and curtains without a limit, so the closing 1 -
// exp(-x) is what keeps the colour below 1 before gamma.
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
	vec3 colour = mix(vec3(0.002, 0.004, 0.012), vec3(0.0, 0.0, 0.002), clamp(p.y * 0.7 + 0.35, 0.0, 1.0));

	// Stars: one in a few cells of a fine grid, each at its own place, twinkling.
	vec2 grid = p * 90.0;
	vec2 cell = floor(grid);
	vec2 offset = (vec2(hash(cell + 3.1), hash(cell + 5.7)) - 0.5) * 0.6;
	float star = step(0.975, hash(cell)) * (1.0 - smoothstep(0.0, 0.1, length(fract(grid) - 0.5 - offset)));
	colour += star * (0.5 + 0.5 * sin(t * 3.0 + hash(cell + 7.0) * 40.0)) * smoothstep(-0.3, 0.3, p.y);

	// Three curtains of light: a sharp lower hem that sways, fading upwards, streaked with rays.
	for (int i = 0; i < 3; i++) {
		float fi = float(i);
		float hem = -0.05 + 0.22 * fi + 0.12 * sway(p.x + fi * 1.7, t * (0.5 + 0.15 * fi), 1.3 + 0.4 * fi);
		float h = p.y - hem;
		float curtain = smoothstep(-0.015, 0.02, h) * exp(-max(h, 0.0) * (2.5 + fi));
		float streak = p.x * (23.0 + 9.0 * fi) + 3.0 * sway(p.x, t * 0.8, 3.0) + t * (1.0 + fi);
		float rays = pow(0.5 + 0.5 * sin(streak), 3.0) * (0.6 + 0.4 * sin(streak * 0.37 + 1.7 * fi - t));
		vec3 tint = mix(vec3(0.15, 1.0, 0.55), vec3(0.65, 0.25, 1.0), clamp(h * 1.8 + 0.35 * sin(t * 0.3 + fi * 2.0), 0.0, 1.0));
		float glow = 0.35 + 0.65 * smoothstep(-0.6, 0.8, sin(p.x * 1.1 + t * 0.35 + fi * 2.3));
		colour += tint * curtain * (0.05 + rays) * glow * (0.7 - 0.15 * fi);
	}
	return colour;
}

void main()
{
	vec2 p = (2.0 * gl_FragCoord.xy - iResolution.xy) / iResolution.y;
	float t = iGlobalTime;
	const float horizon = -0.45;

	vec3 colour;
	if (p.y > horizon) {
		colour = sky(p, t);
	} else {
		// The sea mirrors the sky, darker with depth, its ripples finer near the horizon.
		float depth = horizon - p.y;
		float ripple = 0.04 * sin(depth * 60.0 / (depth + 0.12) - t * 2.5) * depth;
		colour = sky(vec2(p.x + ripple, 2.0 * horizon - p.y), t) * (0.55 - 0.5 * depth) + vec3(0.0, 0.002, 0.006);
	}
	colour += vec3(0.2, 0.35, 0.4) * exp(-abs(p.y - horizon) * 60.0) * 0.25;

	// Soft tone mapping, then gamma.
	colour = 1.0 - exp(-colour * 2.2);
	gl_FragColor = vec4(pow(colour, vec3(1.0 / 2.2)), 1.0);
}
)glsl";
