// An inout parameter keeps what the caller gave it; only out parameters start from zero.
void addTo(inout vec3 c, out float w)
{
	c += vec3(0.25);
	w += 0.5;
}
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec3 c = vec3(0.5, 0.25, 0.0);
	float w = 1.0;
	addTo(c, w);
	fragColor = vec4(c, w);
	fragColor.b += w * 0.25;
}
