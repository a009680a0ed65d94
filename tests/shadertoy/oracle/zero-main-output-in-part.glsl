// mainImage writes only part of its output: the rest is zero, as the site zeroes out parameters.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor.rg = fragCoord / iResolution.xy;
}
