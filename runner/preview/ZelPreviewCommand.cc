// runner/preview/ZelPreviewCommand.cc: the `preview` subcommand's options. zelrun itself holds only
// these; the server is in zelrun-preview.so, loaded when the subcommand runs.
#include "runner/preview/ZelPreview.h"

#include "runner/shadertoy/ZelShadertoyOptions.h"

#include <CLI/CLI.hpp>

namespace zel::preview {

CLI::App *addPreviewCommand(CLI::App &app, PreviewOptions &options)
{
	CLI::App *command = app.add_subcommand("preview", "Show the composition's image live on a web page, with a control for each input");
	command->add_option("--composition", options.composition, "The composition executable (default: shadertoy beside zelrun)");
	command->add_option("--shader", options.shaderFile, "A file holding the fragment program; saving it sets the new program")
		->check(CLI::ExistingFile);
	// What zelrun render takes for a program, from the one place that adds it to a command.
	shadertoy::addProgramOptions(command, options.program);
	command->add_option("--port", options.port, "The port to listen on (0: any free one)")->capture_default_str()
		->check(CLI::Range(0, 65535));
	command->add_option("--host", options.host,
		"The address to listen on; anything but 127.0.0.1 lets other machines reach the page (with its token)")
		->capture_default_str();
	command->add_option("--fps", options.fps, "Frames per second while playing")->capture_default_str()->check(CLI::Range(0.1, 240.0));
	command->add_option("--width", options.width, "Image width in pixels")->capture_default_str()->check(CLI::Range(1, 16384));
	command->add_option("--height", options.height, "Image height in pixels")->capture_default_str()->check(CLI::Range(1, 16384));
	command->add_option("--timeout", options.timeout, "Seconds to wait for the composition to answer or render")
		->capture_default_str()->check(CLI::Range(0.001, 86400.0));
	command->add_option("--record", options.recordFile, "Record the mouse, keys and inputs from the first frame into "
		"FILE (a timeline for zelrun sequence --timeline), written at Stop on the page and at the end");
	return command;
}

}  // namespace zel::preview
