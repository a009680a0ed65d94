// An index that is itself read through an index, both out of range.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	int order[3] = int[3](2, 0, 5);
	vec3 colours[3] = vec3[3](vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0), vec3(0.0, 0.0, 1.0));
	int i = int(fragCoord.x) / 20;
	fragColor = vec4(colours[order[i]] * 0.5 + colours[order[i + 1] - 1] * 0.25, 1.0);
}
