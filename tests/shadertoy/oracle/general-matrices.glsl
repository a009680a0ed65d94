// Matrix products, inverse and transpose.
void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	float a = fragCoord.x / iResolution.x * 3.0;
	mat2 r = mat2(cos(a), sin(a), -sin(a), cos(a));
	mat3 m = mat3(2.0, 0.0, 0.0, 0.0, 4.0, 0.0, 0.5, 0.0, 1.0);
	vec3 v = inverse(m) * vec3(1.0, 1.0, 1.0);
	vec2 w = transpose(r) * vec2(1.0, 0.0);
	fragColor = vec4(w * 0.5 + 0.5, v.x * 0.5 + v.y, 1.0);
}
