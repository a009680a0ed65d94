// A helper with its own unset global and local, as Common code often has.
float seed;
float nextRandom()
{
	seed += 0.1;
	vec2 k;
	return fract(sin(seed * 91.3 + k.x) * 437.5);
}
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float a = nextRandom(), b = nextRandom();
	fragColor = vec4(a, b, seed, 1.0);
}
