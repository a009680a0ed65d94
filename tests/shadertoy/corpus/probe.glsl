// Samples channel 0 at the texture coordinate held in iMouse.xy, at the level of detail in
// iMouse.z: one pixel shows what the channel's sampler settings make of that point.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	fragColor = textureLod(iChannel0, iMouse.xy, iMouse.z);
}
