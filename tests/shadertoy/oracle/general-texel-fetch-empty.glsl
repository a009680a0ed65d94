// An empty channel reads black, its size zero.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec4 t = texture(iChannel1, fragCoord / iResolution.xy);
	fragColor = vec4(t.rgb + 0.25, 1.0) + vec4(vec3(textureSize(iChannel1, 0).x), 0.0);
}
