// Writing past the end writes the last element.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float a[3] = float[3](0.0, 0.0, 0.0);
	int i = int(fragCoord.x) / 12;
	a[i] = 0.75;
	a[-i - 1] += 0.25;
	fragColor = vec4(a[0], a[1], a[2], 1.0);
}
