// platform/ZelDescriptorLimit.cc
#include "platform/ZelDescriptorLimit.h"

namespace zel {

std::string ensureOpenFileLimit(rlim_t needed)
{
	rlimit limit{};
	if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed)
		return {};
	// The hard limit first: it costs nothing, and leaves room for whatever the run opens
	// beyond the measured need. An unbounded hard limit is refused (the kernel's own bound,
	// fs.nr_open, is lower), and so may be a hard limit above that bound: then `needed`.
	for (rlim_t wanted : {limit.rlim_max, needed}) {
		if (wanted < needed || wanted == RLIM_INFINITY)
			continue;
		rlimit raised = limit;
		raised.rlim_cur = wanted;
		if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
			return {};
	}
	std::string message = "needs at least " + std::to_string(needed) + " open files, and may open only "
		+ std::to_string(limit.rlim_cur) + " (ulimit -n)";
	if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
		message += ", which its hard limit of " + std::to_string(limit.rlim_max) + " does not let it raise";
	return message;
}

}  // namespace zel
