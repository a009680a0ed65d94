// The alpha the program writes is not shown: the site's image is opaque.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor = vec4(0.8, 0.4, 0.2, fragCoord.x / iResolution.x);
}
