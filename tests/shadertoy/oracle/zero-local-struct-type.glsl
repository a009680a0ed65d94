// A struct declared inside the function that uses it, its variable left unset.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	struct Local { float a; vec2 b; };
	Local l;
	l.a += 0.5;
	fragColor = vec4(l.a, l.b + 0.25, 1.0);
}
