// Globals left unset: a vector, an array and a struct.
struct State { float energy; vec2 at; };
vec3 tint;
float weights[4];
State state;
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	tint += vec3(0.2, 0.4, 0.6);
	weights[3] += 0.5;
	state.energy += 0.75;
	fragColor = vec4(tint.r + weights[0], weights[3] + state.at.x, state.energy, 1.0);
}
