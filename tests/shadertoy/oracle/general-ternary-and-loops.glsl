// Nested loops with continue and break, and a ternary chain.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	int count = 0;
	for (int i = 0; i < 8; i++) {
		if (i == 2) continue;
		for (int j = 0; j < 8; j++) {
			if (j > i) break;
			count += (i + j) % 3 == 0 ? 2 : 1;
		}
	}
	float x = fragCoord.x / iResolution.x;
	fragColor = vec4(float(count) / 64.0, x < 0.3 ? 0.2 : x < 0.6 ? 0.5 : 0.8, 0.0, 1.0);
}
