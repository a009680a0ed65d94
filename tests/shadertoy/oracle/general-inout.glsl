// inout parameters and early returns.
void bounce(inout vec2 p, inout vec2 v)
{
	p += v;
	if (p.x > 1.0) { p.x = 2.0 - p.x; v.x = -v.x; return; }
	v *= 0.5;
}
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec2 p = fragCoord / iResolution.xy, v = vec2(0.3, 0.1);
	for (int i = 0; i < 3; i++)
		bounce(p, v);
	fragColor = vec4(fract(p), abs(v.x), 1.0);
}
