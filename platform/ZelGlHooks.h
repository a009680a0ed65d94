// platform/ZelGlHooks.h: what the runtime asks of the GL layer (the GL platform and the
// graphics types) without naming it. The runtime may not use that layer, and some programs
// that hold a runtime (the lifecycle tests) are built without it; so the GL layer fills this
// table as it loads (with libzel.so, or with the objects of a program that links it), and
// without it the entries stay empty and the calls below do nothing. Callable from any thread.
#pragma once

#include <sys/types.h>

namespace zel::glHooks {

struct Table
{
	// Starts making the GL context ahead of the first draw (ZelGlContext_prepare).
	void (*prepare)() = nullptr;
	// Waits for a prepare that may still run (ZelGlContext_waitUntilPrepared).
	void (*waitUntilPrepared)() = nullptr;
	// Takes the shared-memory surfaces of process `pid` out of the system.
	void (*unlinkSurfacesOfProcess)(pid_t pid) = nullptr;
};

// The GL layer's entries, once, as it loads.
void install(const Table &table);
// Whether the GL layer has filled the table in this process.
bool installed();

void prepare();
void waitUntilPrepared();
void unlinkSurfacesOfProcess(pid_t pid);

// Adds work for the end of a composition, after its own fini callbacks: the graphics types
// release their shared GL objects so, once they have made them. A function added twice runs
// once.
void addCompositionFini(void (*fini)());
// Runs what addCompositionFini added, in the order added (the runtime, as a composition ends).
void runCompositionFini();

}
