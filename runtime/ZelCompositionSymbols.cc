// runtime/ZelCompositionSymbols.cc
#include "runtime/ZelCompositionSymbols.h"

#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <stdexcept>
#include <string>

namespace {

// Looks up a loaded composition's entry points with dlsym and gathers their addresses in one
// struct of pointers. A constant table pairs each exported name with its member's offset; one
// function walks the whole table, the other finds a single row by name. Both go through resolve,
// which decides whether a missing symbol throws or yields null.
struct Symbol
{
	const char *name;
	bool isVariable;
	// When false, a missing symbol leaves its member null, so test the member before using it.
	bool isRequired;
	// Where the symbol goes in CompositionSymbols.
	size_t offset;
};

// The member's name doubles as the exported name (zelSetup looks up "zelSetup"), so renaming a
// member changes the symbol sought.
#define ZEL_FUNCTION(member) {#member, false, true, offsetof(zel::CompositionSymbols, member)}
const Symbol symbols[] = {
	ZEL_FUNCTION(zelSetup),
	ZEL_FUNCTION(zelCleanup),
	ZEL_FUNCTION(zelInstanceInit),
	ZEL_FUNCTION(zelInstanceFini),
	ZEL_FUNCTION(zelInstanceTriggerStart),
	ZEL_FUNCTION(zelInstanceTriggerStop),
	ZEL_FUNCTION(zelSetInputPortValue),
	ZEL_FUNCTION(getPublishedInputPortCount),
	ZEL_FUNCTION(getPublishedOutputPortCount),
	ZEL_FUNCTION(getPublishedInputPortNames),
	ZEL_FUNCTION(getPublishedOutputPortNames),
	ZEL_FUNCTION(getPublishedInputPortTypes),
	ZEL_FUNCTION(getPublishedOutputPortTypes),
	ZEL_FUNCTION(getPublishedInputPortDetails),
	ZEL_FUNCTION(getPublishedOutputPortDetails),
	ZEL_FUNCTION(firePublishedInputPortEvent),
	ZEL_FUNCTION(setPublishedInputPortValue),
	ZEL_FUNCTION(getPublishedInputPortValue),
	ZEL_FUNCTION(getPublishedOutputPortValue),
	{"zelTopLevelCompositionIdentifier", true, true, offsetof(zel::CompositionSymbols, zelTopLevelCompositionIdentifier)},
	{"zelHeldPublishedOutputs", true, false, offsetof(zel::CompositionSymbols, zelHeldPublishedOutputs)},
	{"zelCompositionDraws", true, false, offsetof(zel::CompositionSymbols, zelCompositionDraws)},
};
#undef ZEL_FUNCTION

void *resolve(void *handle, const Symbol &symbol)
{
	// Clears an error left by an earlier call, so that dlerror() below speaks of this lookup.
	dlerror();
	void *found = dlsym(handle, symbol.name);
	if (!found && symbol.isRequired) {
		// Null if the symbol exists but its value is null.
		const char *reason = dlerror();
		throw std::runtime_error(std::string("The composition couldn't be started because its ") + symbol.name
			+ (symbol.isVariable ? " variable" : "() function") + " couldn't be found : " + (reason ? reason : ""));
	}
	return found;
}

}  // namespace

zel::CompositionSymbols zel::resolveCompositionSymbols(void *handle)
{
	CompositionSymbols resolved;
	for (const Symbol &symbol : symbols) {
		void *found = resolve(handle, symbol);
		// Every member is one pointer, a function's or a variable's.
		std::memcpy(reinterpret_cast<char *>(&resolved) + symbol.offset, &found, sizeof found);
	}
	return resolved;
}

void *zel::resolveCompositionSymbol(void *handle, const char *name)
{
	for (const Symbol &symbol : symbols)
		if (std::strcmp(symbol.name, name) == 0)
			return resolve(handle, symbol);
	// A name outside the table is refused even if the library exports it.
	throw std::logic_error(std::string("No composition symbol is named ") + name);
}
