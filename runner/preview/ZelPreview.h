// runner/preview/ZelPreview.h: `zelrun preview`: runs a composition, renders its image output
// continuously, and shows it on a web page served to a browser, with a control for each
// published input and the program's files watched for edits. It takes a Shadertoy-form
// program as zelrun render does (one file, or all the passes of an export or a folder, with
// their channels), and the page's keyboard drives its keyboard channels.
#pragma once

#include "runner/shadertoy/ZelShadertoyInputs.h"

#include <string>

namespace CLI {
class App;
}

namespace zel::preview {

struct PreviewOptions {
	std::string composition;  // the composition executable; empty: shadertoy beside zelrun
	std::string shaderFile;   // the program, set into the "shader" input and watched
	// The rest of the program, as zelrun render takes it (--shadertoy, --channelN, --date …);
	// runPreview prepares it.
	shadertoy::ProgramInputs program;
	std::string host = "127.0.0.1";
	int port = 8080;          // 0: any free port
	double fps = 30;
	int width = 640;
	int height = 480;
	double timeout = 30;      // seconds a composition may take to answer or render
	std::string recordFile;   // --record: record from the start, written at Stop (and at the end)
};

// Adds the `preview` subcommand and its options to the command line.
CLI::App *addPreviewCommand(CLI::App &app, PreviewOptions &options);

// Serves until `interruptFd` becomes readable, then stops the server and the composition
// and returns. `options` is not changed (its program is prepared in a copy). Prints the page's address (with its access token) on standard output.
// Throws RunnerError or std::runtime_error when the composition or server cannot start.
void runPreview(const PreviewOptions &options, int interruptFd);

// What zelrun-preview.so exports: runPreview, by a name dlsym can find.
using RunPreviewFunction = void (*)(const PreviewOptions *options, int interruptFd);
constexpr const char *runPreviewSymbol = "zelRunPreview";
constexpr const char *previewModuleName = "zelrun-preview.so";

}  // namespace zel::preview
