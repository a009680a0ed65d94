// A checker of discarded pixels over a gradient with alpha 0.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	ivec2 cell = ivec2(fragCoord) / 8;
	if ((cell.x + cell.y) % 2 == 0)
		discard;
	fragColor = vec4(fragCoord / iResolution.xy, 0.5, 0.0);
}
