// A local summed into without being set first: zero on the site.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec3 acc;
	for (int i = 0; i < 4; i++)
		acc += vec3(0.1, 0.2, 0.05);
	fragColor = vec4(acc, 1.0);
}
