// runner/zelrun/ZelRunBatch.h: zelrun batch, many programs through a few warm compositions
// (runner/batch/ZelBatch.h): its options and the command.
#pragma once

#include "runner/batch/ZelBatch.h"

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zel::run {

struct BatchCommand {
	std::vector<std::string> inputs;
	batch::BatchSettings settings;
	std::string composition;
	std::string thumbnail, pngCompression = "fast";
	std::optional<std::string> shaderCache;  // --shader-cache DIR
	bool keepGoing = false;
	CLI::App *command = nullptr;
};

// Adds the command and its options to `app`.
void addBatchCommand(CLI::App &app, BatchCommand &batch);

// Runs it: 0 when every program rendered (or --keep-going), 1 when one failed. Throws
// RunnerError as every command does.
int runBatchCommand(BatchCommand &batch);

}  // namespace zel::run
