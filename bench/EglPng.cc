// bench/EglPng.cc: the bare program zelrun render is measured against: makes its own
// surfaceless EGL context, draws glimra's program once, reads it back and writes the PNG.
// Usage: zel_bench_egl_png WIDTH HEIGHT OUTPUT.png [LEVEL]
// Without LEVEL libpng's default compression; with it zlib's LEVEL, with the rows filtered as
// zelrun filters them at that level.
#include "bench/RawEgl.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv)
{
	if (argc != 4 && argc != 5) {
		fprintf(stderr, "usage: %s WIDTH HEIGHT OUTPUT.png [LEVEL]\n", argv[0]);
		return 2;
	}
	int width = atoi(argv[1]), height = atoi(argv[2]);
	int level = argc == 5 ? atoi(argv[4]) : -1;
	if (width < 1 || height < 1 || level < -1 || level > 9)
		return 2;
	try {
		zel::bench::RawEgl egl(zel::bench::glimraFragmentSource());
		std::vector<uint8_t> pixels;
		egl.draw(width, height, 0);
		egl.readBack(width, height, pixels);
		return zel::bench::writePng(pixels, width, height, argv[3], level, level >= 0 && level <= 2) ? 0 : 1;
	} catch (const std::exception &error) {
		fprintf(stderr, "%s\n", error.what());
		return 1;
	}
}
