// composition/common/ZelCompositionEntryPoints.h: the functions and variables every compiled
// composition exports with C linkage, which the runtime finds by name (the list it looks them
// up from is runtime/ZelCompositionSymbols.h). composition/common defines them all, from the
// composition's description.
#pragma once

#include "platform/ZelExport.h"

ZEL_BEGIN_C

ZEL_EXPORT extern const char *zelTopLevelCompositionIdentifier;

// Lifecycle entry points, in the order the runtime calls them.
ZEL_EXPORT void zelSetup(void);
ZEL_EXPORT void zelInstanceInit(void);
ZEL_EXPORT void zelInstanceTriggerStart(void);
ZEL_EXPORT void zelInstanceTriggerStop(void);
ZEL_EXPORT void zelInstanceFini(void);
ZEL_EXPORT void zelCleanup(void);
ZEL_EXPORT void zelSetInputPortValue(const char *portIdentifier, const char *valueAsJson);

// Published ports. The arrays are the composition's; the caller only reads them.
ZEL_EXPORT unsigned int getPublishedInputPortCount(void);
ZEL_EXPORT unsigned int getPublishedOutputPortCount(void);
ZEL_EXPORT const char **getPublishedInputPortNames(void);
ZEL_EXPORT const char **getPublishedOutputPortNames(void);
ZEL_EXPORT const char **getPublishedInputPortTypes(void);
ZEL_EXPORT const char **getPublishedOutputPortTypes(void);
ZEL_EXPORT const char **getPublishedInputPortDetails(void);
ZEL_EXPORT const char **getPublishedOutputPortDetails(void);
// New text (the caller frees it), or null for a name that is no published port.
ZEL_EXPORT char *getPublishedInputPortValue(const char *portName, int shouldUseInterprocessSerialization);
ZEL_EXPORT char *getPublishedOutputPortValue(const char *portName, int shouldUseInterprocessSerialization);
ZEL_EXPORT void setPublishedInputPortValue(const char *portName, const char *valueAsJson);
ZEL_EXPORT void firePublishedInputPortEvent(const char *const *portNames, unsigned int portNameCount);

// Applies a value to a published input, on the published-inputs trigger queue.
ZEL_EXPORT void zel_in__setWorker(void *context);

// Releases a chain worker context's composition state, then frees its cell and the record.
ZEL_EXPORT void zelFreeChainWorkerContext(void *context);

ZEL_END_C
