// Ray-marched spheres over a floor: long chains of float arithmetic and a loop with an
// early exit. (No precision line: ANGLE over Mesa's GLES would make mediump 16-bit, which
// the site's GPUs do not; the corpus holds that case against known values instead.)
float scene(vec3 p)
{
	vec3 cell = vec3(mod(p.x + 2.0, 4.0) - 2.0, p.y, mod(p.z + 2.0, 4.0) - 2.0);
	return min(length(cell - vec3(0.0, 0.4 * sin(iTime), 0.0)) - 0.8, p.y + 1.2 + 0.08 * sin(3.0 * p.x + 2.0 * p.z));
}
vec3 normalAt(vec3 p)
{
	vec2 e = vec2(0.001, 0.0);
	return normalize(vec3(scene(p + e.xyy) - scene(p - e.xyy), scene(p + e.yxy) - scene(p - e.yxy),
		scene(p + e.yyx) - scene(p - e.yyx)));
}
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	vec2 uv = (2.0 * fragCoord - iResolution.xy) / iResolution.y;
	vec3 origin = vec3(0.5 * iTime, 1.0, -6.0), direction = normalize(vec3(uv.x, uv.y - 0.25, 1.6));
	float t = 0.0;
	for (int i = 0; i < 48; i++) {
		float d = scene(origin + direction * t);
		if (d < 0.001 || t > 40.0)
			break;
		t += d;
	}
	vec3 colour = vec3(0.6, 0.7, 0.9) - 0.3 * uv.y;
	if (t < 40.0) {
		vec3 n = normalAt(origin + direction * t);
		float light = max(dot(n, normalize(vec3(0.6, 0.8, -0.4))), 0.0);
		colour = mix(vec3(0.9, 0.5, 0.3), vec3(0.3, 0.6, 0.9), 0.5 + 0.5 * n.y) * (0.15 + 0.85 * light);
	}
	fragColor = vec4(pow(colour, vec3(0.4545)), 0.3);
}
