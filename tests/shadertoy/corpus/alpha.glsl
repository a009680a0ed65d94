// A colour with half its alpha, written straight (not premultiplied), as programs write.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor = vec4(1.0, 0.5, 0.25, 0.5);
}
