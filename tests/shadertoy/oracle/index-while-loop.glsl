// A while loop walking past the end of an array, reading and writing through its counter.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float a[4] = float[4](0.1, 0.2, 0.3, 0.4);
	int n = int(fragCoord.x) / 10;
	int i = 0;
	float s = 0.0;
	while (i < n) {
		s += a[i];
		a[i + 1] += 0.05;
		i++;
	}
	fragColor = vec4(s / 4.0, a[3], float(n) / 16.0, 1.0);
}
