// The site's own uniform arrays indexed past their four entries.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	int i = int(fragCoord.x) / 10;
	fragColor = vec4(iChannelTime[i] + 0.25, iChannelResolution[i].x + 0.5, float(i) / 16.0, 1.0);
}
