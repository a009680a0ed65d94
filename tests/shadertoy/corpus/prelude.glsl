#version 300 es
// Written the way many published programs are: a byte-order mark, a #version line of its
// own, the precision line, uniforms declared by hand, and a prelude of macros.
precision mediump float;
uniform vec3 iResolution;
uniform float iTime;
uniform   sampler2D   iChannel0 ;
uniform float iChannelTime[4], iTimeDelta;

#define PI 3.14159265
#define SAT(x) clamp(x, 0.0, 1.0)
#define ROT(a) mat2(cos(a), sin(a), -sin(a), cos(a))
#if HW_PERFORMANCE == 0
#define QUALITY 1
#else
#define QUALITY 2
#endif

void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	// 16-bit floats hold whole numbers only up to 2048: 2049 rounds to an even neighbour,
	// so mod gives 0 there where 32-bit floats give 1.
	float big = 2049.0 + floor(iTime);
	float odd = mod(big, 2.0);
	vec2 turned = ROT(PI * 0.5) * vec2(1.0, 0.0);
	fragColor = vec4(odd, SAT(turned.y * 2.0), float(QUALITY) / 4.0, 1.0);
}
