// Bit counting, shifts and integer division of negative numbers.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	ivec2 p = ivec2(fragCoord) - 20;
	int q = p.x / 3, r = p.x % 7;
	uint m = uint(p.y + 40) << 3u;
	fragColor = vec4(float(q + 20) / 40.0, float(r + 7) / 14.0, float(m & 255u) / 255.0, 1.0);
}
