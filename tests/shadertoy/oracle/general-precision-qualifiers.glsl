// Precision qualifiers on declarations change nothing of the arithmetic.
highp float scale(highp float v) { return v * 0.001; }
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	highp vec2 uv = fragCoord / iResolution.xy;
	lowp float big = 4000.0 + uv.x;
	fragColor = vec4(fract(big), scale(500.0), uv.y, 1.0);
}
