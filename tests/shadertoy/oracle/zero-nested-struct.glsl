// A struct inside a struct, both left unset.
struct Inner { vec2 p; int id; };
struct Outer { Inner a; Inner b[2]; float k; };
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	Outer o;
	o.b[1].p += vec2(0.5, 0.25);
	o.k += float(o.a.id + 1) * 0.125;
	fragColor = vec4(o.b[1].p, o.k + o.b[0].p.x, 1.0);
}
