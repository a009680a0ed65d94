// platform/ZelGlHooks.cc: the table is filled by a load-time initialiser of another object
// file, so its entries are constant-initialised atomics that need no constructor of their own.
#include "platform/ZelGlHooks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

constinit std::atomic<void (*)()> prepareEntry{nullptr};
constinit std::atomic<void (*)()> waitUntilPreparedEntry{nullptr};
constinit std::atomic<void (*)(pid_t)> unlinkSurfacesEntry{nullptr};

struct FiniList
{
	std::mutex lock;
	std::vector<void (*)()> functions;
};

FiniList &finiList()
{
	static FiniList *list = new FiniList;  // never destroyed: a composition may end during exit
	return *list;
}

}

void zel::glHooks::install(const Table &table)
{
	prepareEntry.store(table.prepare);
	waitUntilPreparedEntry.store(table.waitUntilPrepared);
	unlinkSurfacesEntry.store(table.unlinkSurfacesOfProcess);
}

bool zel::glHooks::installed()
{
	return prepareEntry.load() != nullptr;
}

void zel::glHooks::prepare()
{
	if (auto entry = prepareEntry.load())
		entry();
}

void zel::glHooks::waitUntilPrepared()
{
	if (auto entry = waitUntilPreparedEntry.load())
		entry();
}

void zel::glHooks::unlinkSurfacesOfProcess(pid_t pid)
{
	if (auto entry = unlinkSurfacesEntry.load())
		entry(pid);
}

void zel::glHooks::addCompositionFini(void (*fini)())
{
	if (!fini)
		return;
	FiniList &list = finiList();
	std::lock_guard<std::mutex> guard(list.lock);
	if (std::find(list.functions.begin(), list.functions.end(), fini) == list.functions.end())
		list.functions.push_back(fini);
}

void zel::glHooks::runCompositionFini()
{
	FiniList &list = finiList();
	std::vector<void (*)()> functions;
	{
		std::lock_guard<std::mutex> guard(list.lock);
		functions = list.functions;
	}
	for (auto fini : functions)
		fini();
}
