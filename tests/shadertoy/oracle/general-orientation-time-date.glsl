// Which way up the image is, the clock and the date as the site gives them: a gradient
// with a band that moves with iTime, tinted by the date's month and day and by iFrame.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec2 uv = fragCoord / iResolution.xy;
	float band = step(0.5, fract(uv.y * 3.0 + iTime * 0.25));
	fragColor = vec4(uv.x, uv.y * band, (iDate.y * 31.0 + iDate.z) / 400.0 + mod(iDate.w, 60.0) / 600.0
		+ float(iFrame % 7) / 70.0 + iTimeDelta + iFrameRate / 1000.0, 1.0);
}
