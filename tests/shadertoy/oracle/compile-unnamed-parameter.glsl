// A parameter without a name in a function's definition.
float constantShade(float, vec2 p)
{
	return 0.5 + 0.25 * p.x;
}
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor = vec4(constantShade(3.0, vec2(1.0, 0.0)), 0.25, 0.0, 1.0);
}
