// The older form: main() writing gl_FragColor, the time as iGlobalTime (declared here too, as
// programs of that time often did), texture2D. Channel 0's top left pixel is blue.
uniform float iGlobalTime;

void main()
{
	vec4 texel = texture2D(iChannel0, vec2(0.25, 0.75));
	gl_FragColor = vec4(iGlobalTime / 10.0, texel.b, iResolution.x / 255.0, 0.5);
}
