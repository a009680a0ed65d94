// Several declarators in one declaration, some set and some not.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec2 a, b = vec2(0.5), c[2], d;
	a += 0.25;
	c[1] += vec2(0.125);
	d.y += 0.75;
	fragColor = vec4(a.x + b.x, c[1].y + c[0].x, d.x + d.y, 1.0);
}
