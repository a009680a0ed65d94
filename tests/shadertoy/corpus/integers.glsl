// What programs of the current form lean on: integer and bit operations, constant arrays,
// loops that leave early, and the built-ins GLSL ES 3.00 has (round, tanh, inverse,
// texelFetch, the bit casts and half-float packing). Each check that fails sets its bit in
// red; green means that every one passed. Channel 0's bottom right pixel is green.
const int primes[6] = int[6](2, 3, 5, 7, 11, 13);
const vec3 palette[] = vec3[](vec3(1.0, 0.0, 0.0), vec3(0.0, 0.0, 1.0));

uint hash(uint x)
{
	x ^= x >> 16;
	x *= 0x7feb352du;
	x ^= x >> 15;
	x *= 0x846ca68bu;
	x ^= x >> 16;
	return x;
}

// The primes up to the limit, without 3.
int sumUntil(int limit)
{
	int sum = 0;
	for (int i = 0; i < primes.length(); i++) {
		if (primes[i] > limit)
			break;
		if (primes[i] == 3)
			continue;
		sum += primes[i];
	}
	return sum;
}

int firstAbove(int value)
{
	for (int i = 0; i < 6; i++)
		if (primes[i] > value)
			return i;
	return -1;
}

void mainImage(out vec4 fragColor, in vec2 fragCoord)
{
	int failed = 0;
	if (hash(1u) != 0x688990c0u)
		failed |= 1;
	if ((0xF0 >> 4 | 1 << 8) != 271 || -7 / 2 != -3 || 7 % 3 != 1 || ~0u != 0xFFFFFFFFu || (5 ^ 3) != 6
		|| (ivec2(12, 10) & ivec2(6)) != ivec2(4, 2))
		failed |= 2;
	if (sumUntil(7) != 14 || firstAbove(6) != 3 || palette[1].b != 1.0)
		failed |= 4;
	if (round(2.4) != 2.0 || round(-1.6) != -2.0 || abs(tanh(0.5) - 0.4621172) > 1e-5)
		failed |= 8;
	if (inverse(mat2(2.0, 0.0, 0.0, 4.0)) != mat2(0.5, 0.0, 0.0, 0.25))
		failed |= 16;
	if (floatBitsToUint(1.0) != 0x3F800000u || packHalf2x16(vec2(1.0, -2.0)) != 0xC0003C00u)
		failed |= 32;
	if (distance(texelFetch(iChannel0, ivec2(1, 0), 0), vec4(0.0, 1.0, 0.0, 1.0)) > 0.01)
		failed |= 64;
	int chosen = 0;
	switch (iFrame % 3) {
	case 0: chosen = 10; break;
	case 1: chosen = 20; break;
	default: chosen = 30;
	}
	if (chosen != 20)  // the test runs frame 4
		failed |= 128;
	fragColor = vec4(float(failed) / 255.0, failed == 0 ? 1.0 : 0.0, 0.0, 1.0);
}
