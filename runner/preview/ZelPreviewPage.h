// runner/preview/ZelPreviewPage.h: the preview page's files (runner/preview/), built into zelrun
// by runner/preview/Embed.cmake, each under the path it is served at.
#pragma once

#include <cstddef>

namespace zel::preview {

struct EmbeddedFile {
	const char *path;
	const char *contentType;
	const unsigned char *data;
	size_t size;
};
extern const EmbeddedFile embeddedFiles[];
extern const size_t embeddedFileCount;

}  // namespace zel::preview
