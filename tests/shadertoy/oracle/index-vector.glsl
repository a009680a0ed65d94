// A vector's components by a dynamic index, out of range both ways.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec4 v = vec4(0.1, 0.35, 0.6, 0.85);
	int i = int(fragCoord.x) / 10 - 2;
	vec3 w = vec3(0.0);
	w[i] = 1.0;
	fragColor = vec4(v[i], v[i + 3], w.x + w.z * 0.5, 1.0);
}
