// Unset locals of each basic type.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float f; int i; uint u; bool b; mat2 m;
	f += 0.25;
	i += 3;
	u += 5u;
	fragColor = vec4(f, float(i) / 8.0 + m[1][0], float(u) / 16.0, b ? 0.0 : 1.0);
}
