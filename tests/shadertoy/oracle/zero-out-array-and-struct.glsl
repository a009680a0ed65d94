// Out parameters that are an array and a struct, each set in part.
struct Pair { float a; float b; };
void fill(out float v[3], out Pair p)
{
	v[1] = 0.5;
	p.b = 0.25;
}
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float v[3];
	Pair p;
	v[0] = 1.0; v[2] = 1.0; p.a = 1.0;
	fill(v, p);
	fragColor = vec4(v[0] + v[1], v[2] + p.b, p.a + 0.125, 1.0);
}
