// `packed` and `row_major` as names, which desktop GLSL reserves.
vec2 packed = vec2(0.25, 0.5);
float row_major(float x) { return x * 0.5; }
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float packed2 = packed.x + row_major(packed.y);
	fragColor = vec4(packed, packed2, 1.0);
}
