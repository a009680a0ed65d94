// runtime/ZelRuntimeMain.cc
#include "runtime/ZelRuntimeMain.h"

#include "base/ZelQuickExit.h"

#include "runtime/ZelRuntime.h"
#include "runtime/ZelRuntimeEntryPoints.h"

#include "platform/ZelApp.h"
#include "platform/ZelEventLoop.h"
#include "platform/ZelLog.h"

#include <pthread.h>

void ZelRuntimeMain_init(void)
{
	ZelApp_mainThread = pthread_self();
}

// A composition executable links libzel.so and brings no main of its own, so this one runs.
ZEL_EXPORT int main(int argc, char **argv)
{
	// A first SIGINT or SIGTERM asks for a clean stop, as node code can; a second one ends
	// the process at once. Installed before the start, so that a signal that comes while the
	// composition is being set up stops it cleanly as well (once the start is done).
	zel::setTerminationHandler([] { zelStopComposition(nullptr); });
	ZelEventLoop_installSignalHandlers();
	ZelEventLoop_disableAppNap();

	zelInit(argc, argv);

	// Without a started composition nothing would ever report a stop.
	if (!zel::didCompositionStart()) {
		ZEL_LOG("The composition didn't start; exiting.");
		zel::finishPreparingGl();
		return 1;
	}

	while (!zelIsCurrentCompositionStopped())
		ZelEventLoop_processEvent(0);

	zelFini();
	zel::finishPreparingGl();
	// The composition has released what it owns and closed its connections; the runner waits
	// for the exit.
	zel::exitWithoutDestructors(0);
}
