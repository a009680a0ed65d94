// An array member of a struct, indexed out of range, in a loop that runs past it.
struct Palette { vec3 c[3]; };
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	Palette p = Palette(vec3[3](vec3(0.1), vec3(0.3, 0.2, 0.1), vec3(0.05, 0.1, 0.2)));
	vec3 sum = vec3(0.0);
	int n = int(fragCoord.x) / 16;
	for (int i = 0; i < n; i++)
		sum += p.c[i];
	fragColor = vec4(sum * 0.5, 1.0);
}
