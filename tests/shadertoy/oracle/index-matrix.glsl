// A matrix's columns by a dynamic index, past the end.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	mat3 m = mat3(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9);
	int i = int(fragCoord.y) / 10;
	int j = int(fragCoord.x) / 20;
	fragColor = vec4(m[i], m[j][i]);
}
