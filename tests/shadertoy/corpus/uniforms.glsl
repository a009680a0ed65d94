// Every uniform the site declares, three values to a pixel of a 9×1 image (the image is
// opaque), each scaled so that it lands on a whole step of 8 bits.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	int column = int(fragCoord.x);
	vec3 v;
	if (column == 0)
		v = iResolution;
	else if (column == 1)
		v = vec3(iTime * 10.0, iTimeDelta * 1000.0, float(iFrame));
	else if (column == 2)
		v = vec3(iFrameRate, floor(iSampleRate / 1000.0), iChannelTime[0]);
	else if (column == 3)
		v = iMouse.xyz;
	else if (column == 4)
		v = vec3(iMouse.w, iTime * 10.0, 0.0);
	else if (column == 5)
		v = vec3(iDate.x - 2000.0, iDate.y, iDate.z);
	else if (column == 6)
		v = vec3(floor(iDate.w / 3600.0), mod(floor(iDate.w / 60.0), 60.0), mod(iDate.w, 60.0) * 4.0);
	else if (column == 7)
		v = vec3(iChannelResolution[0].xy, iChannelResolution[1].x);
	else
		v = texelFetch(iChannel0, ivec2(1, 1), 0).rgb * 255.0;
	fragColor = vec4(v / 255.0, 1.0);
}
