// platform/ZelRuntimeUtilities.h: the text hash that keys the runtime's per-composition tables.
#pragma once

#include "platform/ZelExport.h"

#include <cstdint>

class ZEL_EXPORT ZelRuntimeUtilities
{
public:
	// Deterministic across runs and processes: 64-bit FNV-1a over the bytes up to the NUL.
	static uint64_t hash(const char *text);
};
