// runtime/ZelRuntime.cc
#include "runtime/ZelRuntime.h"

#include "runtime/ZelCompositionSymbols.h"
#include "runtime/ZelRuntimeCommunicator.h"
#include "runtime/ZelRuntimeEntryPoints.h"
#include "runtime/ZelRuntimePersistentState.h"
#include "runtime/ZelRuntimeState.h"

#include "base/ZelZmq.h"
#include "platform/ZelApp.h"
#include "platform/ZelDescriptorLimit.h"
#include "platform/ZelEventLoop.h"
#include "platform/ZelGlHooks.h"
#include "platform/ZelLog.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<bool> compositionStarted{false};

void printLicenses()
{
	puts("This composition may include software licensed under the following terms:\n");

	std::string folder;
	const char *frameworkPath = ZelApp_getZelFrameworkPath();
	const char *runnerFrameworkPath = ZelApp_getZelRunnerFrameworkPath();
	if (frameworkPath[0])
		folder = std::string(frameworkPath, strnlen(frameworkPath, 1024)) + "/Zel.framework/Versions/1.3.0/Documentation/Licenses";
	else if (runnerFrameworkPath[0])
		folder = std::string(runnerFrameworkPath) + "/ZelRunner.framework/Versions/1.3.0/Documentation/Licenses";

	DIR *directory = folder.empty() ? nullptr : opendir(folder.c_str());
	if (!directory) {
		puts("(No license information found.)");
		return;
	}

	bool anyPrinted = false;
	while (struct dirent *entry = readdir(directory)) {
		if (entry->d_name[0] == '.')
			continue;
		printf("=== %s =====================================================\n\n", entry->d_name);
		fflush(stdout);
		std::string path = folder + "/" + entry->d_name;
		int file = open(path.c_str(), O_RDONLY);
		if (file >= 0) {
			char buffer[1024];
			ssize_t count;
			while ((count = read(file, buffer, sizeof buffer)) > 0)
				fwrite(buffer, 1, count, stdout);
			close(file);
		}
		puts("\n\n");
		anyPrinted = true;
	}
	closedir(directory);
	if (!anyPrinted)
		puts("(No license information found.)");
}

// A command-line mistake: said the way getopt_long says its own, and the program ends.
[[noreturn]] void failOnCommandLine(const char *program, const std::string &reason)
{
	fprintf(stderr, "%s: %s\n", program, reason.c_str());
	exit(1);
}

// The decimal whole number that is all of `text`, within int's range.
std::optional<int> wholeNumber(const char *text)
{
	if (!text || !(isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+'))
		return std::nullopt;
	errno = 0;
	char *end = nullptr;
	long value = strtol(text, &end, 10);
	if (*end || errno == ERANGE || value < INT_MIN || value > INT_MAX)
		return std::nullopt;
	return static_cast<int>(value);
}

int numberOption(const char *program, const char *option, const char *text)
{
	std::optional<int> value = wholeNumber(text);
	if (!value)
		failOnCommandLine(program, std::string(option) + " needs a whole number, not '" + text + "'");
	return *value;
}

// The runner's end of file is what the watch waits for, so the descriptor must be the read
// end of a pipe: anything else would read as the runner gone at once, or never.
void checkRunnerPipe(const char *program, int descriptor)
{
	std::string option = "--zel-runner-pipe " + std::to_string(descriptor);
	struct stat info{};
	if (fstat(descriptor, &info) != 0)
		failOnCommandLine(program, option + " is no open file descriptor");
	int flags = fcntl(descriptor, F_GETFL);
	if (!S_ISFIFO(info.st_mode) || flags == -1 || (flags & O_ACCMODE) == O_WRONLY)
		failOnCommandLine(program, option + " is not the read end of a pipe");
}

}

bool zel::didCompositionStart()
{
	return compositionStarted.load();
}

void zelInit(int argc, char **argv)
{
	bool isHelpWanted = false;
	char *controlUrl = nullptr;
	char *telemetryUrl = nullptr;
	bool isPaused = false;
	const char *runnerPipeText = nullptr;
	bool continueIfRunnerDies = false;
	bool licensesWanted = false;
	const char *runnerPidText = nullptr;
	bool doAppInit = false;

	// The system adds a process serial number when the program is opened as an application.
	std::vector<char *> arguments;
	for (int i = 0; i < argc; ++i) {
		if (i > 0 && strncmp(argv[i], "-psn_", 5) == 0) {
			doAppInit = true;
			continue;
		}
		arguments.push_back(argv[i]);
	}
	arguments.push_back(nullptr);
	int argumentCount = static_cast<int>(arguments.size()) - 1;

	enum {
		helpOption = 1000,
		controlOption,
		telemetryOption,
		pauseOption,
		loaderOption,
		runnerPipeOption,
		continueIfRunnerDiesOption,
		licensesOption,
		runnerPidOption,
	};
	static const struct option options[] = {
		{"help", no_argument, nullptr, helpOption},
		{"zel-control", required_argument, nullptr, controlOption},
		{"zel-telemetry", required_argument, nullptr, telemetryOption},
		{"zel-pause", no_argument, nullptr, pauseOption},
		{"zel-loader", required_argument, nullptr, loaderOption},
		{"zel-runner-pipe", required_argument, nullptr, runnerPipeOption},
		{"zel-continue-if-runner-dies", no_argument, nullptr, continueIfRunnerDiesOption},
		{"zel-licenses", no_argument, nullptr, licensesOption},
		{"zel-runner-pid", required_argument, nullptr, runnerPidOption},
		{nullptr, 0, nullptr, 0},
	};
	// Long options only; getopt_long keeps its own position, which a second parse (an
	// in-process caller, a test) must start afresh.
	optind = 0;
	int option;
	while ((option = getopt_long(argumentCount, arguments.data(), "", options, nullptr)) != -1) {
		switch (option) {
		case helpOption:
			isHelpWanted = true;
			break;
		case controlOption:
			free(controlUrl);
			controlUrl = strdup(optarg);
			break;
		case telemetryOption:
			free(telemetryUrl);
			telemetryUrl = strdup(optarg);
			break;
		case pauseOption:
			isPaused = true;
			break;
		case loaderOption:
			break;
		case runnerPipeOption:
			runnerPipeText = optarg;
			break;
		case continueIfRunnerDiesOption:
			continueIfRunnerDies = true;
			break;
		case licensesOption:
			licensesWanted = true;
			break;
		case runnerPidOption:
			runnerPidText = optarg;
			break;
		default:
			break;
		}
	}

	if (isHelpWanted) {
		printf("Usage: %s [options]\n"
			"Options:\n"
			"  --help                                   Display this information.\n"
			"  --zel-licenses                           Display license information.\n",
			argv[0]);
		exit(0);
	}

	if (licensesWanted) {
		printLicenses();
		exit(0);
	}

	const char *program = argv[0];
	// Before the driver and ZeroMQ open anything.
	if (std::string shortage = zel::ensureOpenFileLimit(); !shortage.empty()) {
		fprintf(stderr, "%s: Cannot start: it %s\n", program, shortage.c_str());
		exit(1);
	}
	int runnerPipe = runnerPipeText ? numberOption(program, "--zel-runner-pipe", runnerPipeText) : -1;
	int runnerPid = runnerPidText ? numberOption(program, "--zel-runner-pid", runnerPidText) : 0;
	// A negative descriptor means no pipe, as when the option is left out.
	if (runnerPipe >= 0)
		checkRunnerPipe(program, runnerPipe);
	// With one endpoint alone the composition would run on, unreachable by any runner.
	if (controlUrl && !telemetryUrl)
		failOnCommandLine(program, "--zel-control was given without --zel-telemetry; a runner needs both");
	if (telemetryUrl && !controlUrl)
		failOnCommandLine(program, "--zel-telemetry was given without --zel-control; a runner needs both");
	// An empty value (an unset variable in a script) names no endpoint.
	for (auto [option, url] : {std::pair{"--zel-control", controlUrl}, std::pair{"--zel-telemetry", telemetryUrl}})
		if (url && !*url)
			failOnCommandLine(program, std::string(option) + " is empty; give it an endpoint, such as "
				"ipc:///path/to/socket or tcp://127.0.0.1:5555");
	if (controlUrl && strcmp(controlUrl, telemetryUrl) == 0)
		failOnCommandLine(program,
			std::string("--zel-control and --zel-telemetry both name ") + controlUrl + "; each needs its own endpoint");
	// Said here in the terms of the command line; the connection checks again as it binds.
	for (auto [option, url] : {std::pair{"--zel-control", controlUrl}, std::pair{"--zel-telemetry", telemetryUrl}})
		if (std::string reason = zel::whyEndpointCannotBeBound(url); !reason.empty())
			failOnCommandLine(program, std::string(option) + " " + url + ": " + reason);

	// A position-independent executable can't be opened by its path here, but the global
	// scope of the running program, which its exported symbols join, can.
	void *compositionBinaryHandle = dlopen(nullptr, RTLD_NOW);
	if (!compositionBinaryHandle) {
		ZEL_LOG("The composition couldn't be started because a handle to the executable couldn't be obtained : %s", dlerror());
		free(controlUrl);
		free(telemetryUrl);
		return;
	}

	// A composition that draws has the driver loaded while it connects to its runner and the
	// runner sets it up, rather than at its first draw.
	if (zel::resolveCompositionSymbol(compositionBinaryHandle, "zelCompositionDraws"))
		zel::glHooks::prepare();
	// And ZeroMQ opens meanwhile too, before the connection needs it.
	ZelZmq_preload();

	zelInitInProcess(nullptr, controlUrl, telemetryUrl, isPaused, runnerPid, runnerPipe, continueIfRunnerDies, "",
		compositionBinaryHandle, nullptr, doAppInit);

	dlclose(compositionBinaryHandle);
	free(controlUrl);
	free(telemetryUrl);
}

void zelInitInProcess(void *zmqContext, const char *controlUrl, const char *telemetryUrl, bool isPaused,
	int runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
	void *compositionBinaryHandle, void *previousRuntimeState, bool doAppInit)
{
	compositionStarted = false;
	ZelRuntimeState *state = previousRuntimeState ? static_cast<ZelRuntimeState *>(previousRuntimeState) : new ZelRuntimeState();
	zel::makeRuntimeStateCurrent(state);

	ZelCompositionState compositionState{state, ""};
	zelAddCompositionStateToThreadLocalStorage(&compositionState);

	try {
		state->init(zmqContext, controlUrl, telemetryUrl, isPaused, runnerPid, runnerPipe, continueIfRunnerDies,
			workingDirectory, compositionBinaryHandle);
	} catch (const std::exception &error) {
		ZEL_LOG("%s", error.what());
		zelRemoveCompositionStateFromThreadLocalStorage();
		return;
	}
	zel::markCurrentRuntimeStateReady();

	if (doAppInit) {
		// Looked up from the executable's own image onward.
		auto appInit = reinterpret_cast<void (*)(void)>(dlsym(RTLD_DEFAULT, "ZelApp_init"));
		if (appInit)
			appInit();
	}

	state->startComposition();
	compositionStarted = true;

	if (state->persistentState->isStopRequested())
		state->stopCompositionAsOrderedByComposition();

	zelRemoveCompositionStateFromThreadLocalStorage();
}

void zel::finishPreparingGl()
{
	zel::glHooks::waitUntilPrepared();
}

void *zelFini(void)
{
	ZelRuntimeState *state = zel::currentRuntimeState();
	if (!state)
		return nullptr;
	if (state->persistentState)
		state->fini();
	return state;
}

void zelFiniRuntimeState(void *state)
{
	if (!state)
		return;
	auto *runtime = static_cast<ZelRuntimeState *>(state);
	zel::forgetRuntimeState(runtime);
	delete runtime;
}

bool zelIsCurrentCompositionStopped(void)
{
	// A composition that never started will never report a stop either.
	ZelRuntimeState *state = zel::currentRuntimeState();
	return !state || !zel::isCurrentRuntimeStateReady() || state->isStopped();
}
