// platform/ZelIoSurface.h: interprocess image surfaces in POSIX shared memory, the form in
// which an image crosses to another process, as handles for the composition's surface pool.
// The layout and the code that makes and checks a surface are in ZelSurfaceFormat.h, which
// the runner library uses too.
// Handles may be used from any thread; one handle is used by one holder at a time.
#pragma once

#include "platform/ZelSurfaceFormat.h"

#include <stdint.h>
#include <vector>

typedef struct ZelIoSurfaceData *ZelIoSurface;

// A new surface of that size owned by this process (the producer), with its header written
// and its pixels zero. Null (logged) if none could be made, among other reasons when /dev/shm
// has no room for it.
ZelIoSurface ZelIoSurface_create(uint16_t pixelsWide, uint16_t pixelsHigh);
// The same with pixels of `format` (zel::surface::formatBgra or formatRgbaFloat).
ZelIoSurface ZelIoSurface_createWithFormat(uint16_t pixelsWide, uint16_t pixelsHigh, uint32_t format);
// Opens the surface that another process (or this one) made. Null, without a log, when there
// is none of that identifier or it does not hold a whole, well-formed surface.
ZelIoSurface ZelIoSurface_lookup(uint32_t identifier);
// Closes the handle. A producer's surface stays in the system until unlinked. The handles of
// a process on one surface share one mapping, and a few mappings without handles are kept
// for the next lookup of their surface while it is still in the system.
void ZelIoSurface_release(ZelIoSurface surface);
// Removes the surface's name from the system; those who have it open keep reading it.
void ZelIoSurface_unlink(ZelIoSurface surface);

uint32_t ZelIoSurface_getId(ZelIoSurface surface);
uint32_t ZelIoSurface_getWidth(ZelIoSurface surface);
uint32_t ZelIoSurface_getHeight(ZelIoSurface surface);
uint32_t ZelIoSurface_getBytesPerRow(ZelIoSurface surface);
uint32_t ZelIoSurface_getProducerPid(ZelIoSurface surface);
// zel::surface::formatBgra or formatRgbaFloat (0 for no surface).
uint32_t ZelIoSurface_getPixelFormat(ZelIoSurface surface);
// The pixels, bottom row first.
uint8_t *ZelIoSurface_getPixels(ZelIoSurface surface);
// How often consumers have signalled the surface.
uint32_t ZelIoSurface_getSignalCount(ZelIoSurface surface);
// Adds one to the signal count, atomically across processes.
void ZelIoSurface_signal(ZelIoSurface surface);
// For a surface announced before its pixels are in: the mark it will hold once they are, and
// setting it (waking the consumer that waits for it). See surface::markWritten.
uint32_t ZelIoSurface_nextWrittenMark(ZelIoSurface surface);
void ZelIoSurface_markWritten(ZelIoSurface surface, uint32_t mark, bool failed);

// Unlinks the surfaces whose producer process is gone (left behind by a process that was
// killed). Runs once when the library loads; callable again.
void ZelIoSurface_removeSurfacesOfDeadProducers();
