// A program that lowers the default precision and then defines mainImage.
precision highp float;
float lift(float x);
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor = vec4(lift(fragCoord.x / iResolution.x), 0.5, 0.25, 1.0);
}
float lift(float x) { return x * 0.5 + 0.25; }
