// A global array of structs with arrays inside, left unset, filled in part.
struct Light { vec3 colour; float power[2]; };
Light lights[3];
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	lights[1].colour.r += 0.5;
	lights[2].power[1] += 0.25;
	vec3 sum = vec3(0.0);
	for (int i = 0; i < 3; i++)
		sum += lights[i].colour + lights[i].power[0] + lights[i].power[1];
	fragColor = vec4(sum, 1.0);
}
