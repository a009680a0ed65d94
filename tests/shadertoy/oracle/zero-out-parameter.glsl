// An out parameter the function sets only in part: the rest is zero.
void shade(out vec3 c, float x)
{
	c.x = x;
}
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec3 c = vec3(1.0);
	shade(c, fragCoord.x / iResolution.x);
	fragColor = vec4(c.x, c.y + 0.25, c.z + 0.5, 1.0);
}
