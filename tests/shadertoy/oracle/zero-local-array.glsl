// An unset local array: every element zero.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float a[5];
	a[2] += 0.5;
	int k = int(fragCoord.x) % 5;
	fragColor = vec4(a[k] + 0.1, a[0], a[4], 1.0);
}
