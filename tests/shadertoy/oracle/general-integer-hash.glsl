// Integer hashing and bit operations, as noise functions do, over the frame number.
uint hash(uint x)
{
	x ^= x >> 16; x *= 0x7feb352du; x ^= x >> 15; x *= 0x846ca68bu; x ^= x >> 16;
	return x;
}
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	ivec2 p = ivec2(fragCoord);
	uint h = hash(uint(p.x) + 4096u * uint(p.y) + uint(iFrame) * 0x9e3779b9u);
	fragColor = vec4(float(h & 255u), float((h >> 8) & 255u), float((h >> 16) & 255u), 255.0) / 255.0;
}
