// A function-like macro's name used bare as a variable, last just before the program ends.
#define S(v) smoothstep(0.0, 1.0, v)
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float S = 0.25;
	fragColor = vec4(S(0.5), S, 0.5, 1.0);
}
float last(float S) { return S
; }
