// A struct built and returned by a function, compared with ==.
struct Ray { vec3 o; vec3 d; };
Ray makeRay(vec2 uv) { return Ray(vec3(0.0), normalize(vec3(uv, 1.0))); }
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	Ray r = makeRay(fragCoord / iResolution.xy - 0.5);
	Ray s = r;
	fragColor = vec4(r.d * 0.5 + 0.5, r == s ? 1.0 : 0.0);
}
