// A loop counter declared without a value, and locals of a case of a switch.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float s = 0.0;
	for (int i; i < 3; i++)
		s += 0.125;
	int k = int(fragCoord.x) / 24;
	vec3 c = vec3(0.0);
	switch (k) {
	case 0: {
		vec3 t;
		t.g += 0.5;
		c = t;
		break;
	}
	default: {
		bvec2 b;
		c = b.x ? vec3(1.0) : vec3(0.25, 0.0, 0.75);
	}
	}
	fragColor = vec4(c + s, 1.0);
}
