// __LINE__ counts the lines of the site's whole text, header included.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	int here = __LINE__;
	fragColor = vec4(float(here) / 255.0, float(__LINE__) / 255.0, 0.0, 1.0);
}
