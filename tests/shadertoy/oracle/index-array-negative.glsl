// A negative index reads the first element.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec3 a[3] = vec3[3](vec3(0.2, 0.4, 0.6), vec3(0.8), vec3(0.1, 0.5, 0.9));
	int i = int(fragCoord.x) / 16 - 3;
	fragColor = vec4(a[i], 1.0);
}
