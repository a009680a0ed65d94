// tests/graphics/ZelSurfacePeer.cc: the other process of the interprocess image tests.
//   import <json>   imports the image and prints its BGRA bytes in hexadecimal
//   export <w> <h>  exports a colour image, prints its interprocess JSON, waits for the end of
//                   its standard input and exits cleanly
//   noop            starts (which removes the surfaces of dead producers) and exits
#include "platform/ZelHeap.h"
#include "graphics/ZelImage.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
	std::string mode = argc > 1 ? argv[1] : "";
	if (mode == "import" && argc > 2) {
		ZelImage image = ZelImage_makeFromString(argv[2]);
		ZelRetain(image);
		if (!image) {
			printf("null\n");
			return 0;
		}
		const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
		for (uint64_t i = 0; pixels && i < image->pixelsWide * image->pixelsHigh * 4; ++i)
			printf("%02x", pixels[i]);
		printf("\n");
		ZelRelease(image);
		return 0;
	}
	if (mode == "export" && argc > 3) {
		ZelImage image = ZelImage_makeColorImage(ZelColor{0.2f, 0.4f, 0.6f, 1}, strtoull(argv[2], nullptr, 10),
			strtoull(argv[3], nullptr, 10));
		ZelRetain(image);
		char *json = ZelImage_getInterprocessString(image);
		printf("%s\n", json);
		fflush(stdout);
		free(json);
		char buffer[64];
		while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
		}
		ZelRelease(image);
		return 0;
	}
	if (mode == "noop")
		return 0;
	fprintf(stderr, "usage: %s import <json> | export <w> <h> | noop\n", argv[0]);
	return 2;
}
