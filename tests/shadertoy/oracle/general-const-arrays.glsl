// Constant arrays in global scope, read by a computed index in range.
const vec3 palette[4] = vec3[4](vec3(0.9, 0.2, 0.1), vec3(0.1, 0.8, 0.3), vec3(0.2, 0.3, 0.9), vec3(0.9, 0.9, 0.2));
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	int i = int(fragCoord.x / iResolution.x * 4.0);
	fragColor = vec4(palette[i] * (0.5 + 0.5 * fragCoord.y / iResolution.y), 1.0);
}
