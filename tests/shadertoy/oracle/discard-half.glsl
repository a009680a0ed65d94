// Pixels discarded on the right half: the site's canvas shows them opaque black.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	if (fragCoord.x > iResolution.x * 0.5)
		discard;
	fragColor = vec4(0.2, 0.6, 0.9, 0.3);
}
