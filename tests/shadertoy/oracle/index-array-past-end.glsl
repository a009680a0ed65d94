// Reading past the end of an array reads its last element.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float a[4] = float[4](0.1, 0.3, 0.6, 0.9);
	int i = int(fragCoord.x) / 8;
	fragColor = vec4(a[i], a[i + 2], a[i * 3], 1.0);
}
