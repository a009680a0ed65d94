// The program's own alias for the old name of the time.
#define iGlobalTime iTime
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor = vec4(fract(iGlobalTime), fragCoord / iResolution.xy, 1.0);
}
