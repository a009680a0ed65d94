// An unset local struct, with a vector and an array among its members.
struct Hit { float t; vec3 n; float w[3]; };
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	Hit h;
	h.t += 0.5;
	h.w[1] += 0.25;
	fragColor = vec4(h.t + h.n.x, h.w[0] + h.w[1], h.n.z + 0.2, 1.0);
}
