// A float hash of the pixel, sensitive to every bit of the arithmetic.
float hash(vec2 p)
{
	p = fract(p * vec2(123.34, 456.21));
	p += dot(p, p + 45.32);
	return fract(p.x * p.y);
}
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor = vec4(hash(fragCoord), hash(fragCoord + 17.0), hash(fragCoord * 0.5), 1.0);
}
