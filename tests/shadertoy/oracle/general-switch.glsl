// switch with fall-through and a default.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	int k = int(fragCoord.x) / 12;
	vec3 c = vec3(0.0);
	switch (k) {
	case 0: c.r = 1.0;
	case 1: c.g = 0.5; break;
	case 2: c.b = 0.75; break;
	default: c = vec3(0.25);
	}
	fragColor = vec4(c, 1.0);
}
