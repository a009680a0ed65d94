// An unsigned index past the end.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float a[3] = float[3](0.2, 0.5, 0.8);
	uint i = uint(fragCoord.x) / 16u;
	fragColor = vec4(a[i], a[i * 7u], 0.0, 1.0);
}
