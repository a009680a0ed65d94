// HW_PERFORMANCE as the site defines it on a desktop.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
#if HW_PERFORMANCE == 1
	fragColor = vec4(0.0, 1.0, 0.0, 1.0);
#else
	fragColor = vec4(1.0, 0.0, 0.0, 1.0);
#endif
}
