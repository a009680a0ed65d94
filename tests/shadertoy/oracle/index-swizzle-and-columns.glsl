// Dynamic indices into a swizzle and into both levels of a non-square matrix.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec4 v = vec4(0.1, 0.3, 0.5, 0.7);
	mat2x3 m = mat2x3(0.1, 0.2, 0.3, 0.6, 0.7, 0.8);
	int i = int(fragCoord.x) / 12 - 1;
	int j = int(fragCoord.y) / 12 - 1;
	fragColor = vec4(v.wzy[i], m[i][j], m[j][i + 1], 1.0);
}
