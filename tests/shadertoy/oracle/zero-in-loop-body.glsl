// A local declared inside a loop body starts from zero on every pass of the loop.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float total = 0.0;
	for (int i = 0; i < 3; i++) {
		float step;
		step += 0.125;
		total += step;
	}
	fragColor = vec4(total, 0.0, 0.0, 1.0);
}
