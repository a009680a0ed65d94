// runner/preview/ZelPreviewModule.cc: the entry point of zelrun-preview.so. The preview's web server
// and the libraries it needs (its TLS and compression libraries among them) are loaded only by
// `zelrun preview`, so every other zelrun command starts without them.
#include "runner/preview/ZelPreview.h"

extern "C" __attribute__((visibility("default"))) void zelRunPreview(const zel::preview::PreviewOptions *options,
	int interruptFd)
{
	zel::preview::runPreview(*options, interruptFd);
}
