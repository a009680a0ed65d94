// runner/shards/ZelShard.cc: shard arithmetic and the schedulers' environment.
#include "runner/shards/ZelShard.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zel {

namespace {

// A whole number of decimal digits (an optional leading '-'), nothing around it.
std::optional<long> wholeNumber(const std::string &text)
{
	// 19 characters hold every positive 64-bit number; a 19-digit one can still be too large,
	// which the ERANGE test below catches.
	if (text.empty() || text.size() > 19)
		return std::nullopt;
	size_t start = text[0] == '-' ? 1 : 0;
	if (start == text.size())
		return std::nullopt;
	// strtol by itself would accept leading spaces and a '+', and would stop quietly at trailing
	// text such as "4x"; this loop refuses them all first.
	for (size_t i = start; i < text.size(); ++i)
		if (text[i] < '0' || text[i] > '9')
			return std::nullopt;
	// strtol sets errno only on failure, so an old ERANGE left here would make a good number look
	// out of range.
	errno = 0;
	long value = std::strtol(text.c_str(), nullptr, 10);
	if (errno == ERANGE)
		return std::nullopt;
	return value;
}

// The variable's number; `required` makes its absence an error.
std::optional<long> numberIn(const EnvironmentLookup &lookup, const char *name, bool required, const char *what)
{
	const char *value = lookup(name);
	if (!value) {
		// With `required` the result always holds a number, which is why callers dereference it
		// directly. `what` is used only in this message, so optional lookups pass "".
		if (required)
			throw usageError(std::string("--shard auto: ") + name + " is not set, so the " + what + " is unknown");
		return std::nullopt;
	}
	// Task numbers and counts are never negative; the bound keeps the arithmetic on them exact.
	std::optional<long> number = wholeNumber(value);
	// A variable that is set but empty ends here as an error; only an unset one counts as absent.
	if (!number || *number < 0 || *number > INT_MAX)
		throw usageError(std::string("--shard auto: ") + name + " is \"" + value + "\", not a whole number from 0 to "
			+ std::to_string(INT_MAX));
	return number;
}

void checkShard(Shard shard, const std::string &where)
{
	if (shard.count < 1)
		throw usageError(where + ": the number of shards must be 1 or more, not " + std::to_string(shard.count));
	if (shard.index < 0 || shard.index >= shard.count)
		throw usageError(where + ": shard " + std::to_string(shard.index) + " is outside 0 to "
			+ std::to_string(shard.count - 1) + " (shards are numbered from 0)");
}

}  // namespace

// The checks come first because the division needs a count of at least 1, and the limit on the
// count leaves every shard at least one frame.
FrameRange shardRange(long frames, Shard shard)
{
	checkShard(shard, "--shard");
	if (frames < 1)
		throw usageError("--shard needs 1 frame or more");
	if (shard.count > frames)
		throw usageError("--shard: " + std::to_string(shard.count) + " shards of " + std::to_string(frames)
			+ " frame" + (frames == 1 ? "" : "s") + " would leave some shards without a frame; use at most "
			+ std::to_string(frames) + " shards");
	// The first `longer` shards take one extra frame each, and min() counts how many of those lie
	// before this shard. 10 frames in 4 shards give base 2 and longer 2: the shards start at 0, 3,
	// 6 and 8, with 3, 3, 2 and 2 frames.
	long base = frames / shard.count, longer = frames % shard.count;
	long first = shard.index * base + std::min(shard.index, longer);
	return {first, base + (shard.index < longer ? 1 : 0)};
}

std::optional<Shard> parseShard(const std::string &text)
{
	if (text == "auto")
		return std::nullopt;
	// Split at the first slash, so "1/2/3" leaves "2/3" as the count, which wholeNumber refuses.
	// "-1/4" does parse, and checkShard then refuses its index.
	size_t slash = text.find('/');
	std::optional<long> index, count;
	if (slash != std::string::npos) {
		index = wholeNumber(text.substr(0, slash));
		count = wholeNumber(text.substr(slash + 1));
	}
	if (!index || !count)
		throw usageError("--shard takes K/N (shard K of N, K from 0 to N - 1) or auto, not \"" + text + "\"");
	Shard shard{*index, *count};
	checkShard(shard, "--shard " + text);
	return shard;
}

Shard shardFromEnvironment(const EnvironmentLookup &lookup, std::optional<long> shards, const std::string &countVariable)
{
	// Only whether the variable is set matters here; its value is read and checked by numberIn
	// later.
	bool slurm = lookup("SLURM_ARRAY_TASK_ID") != nullptr;
	bool kubernetes = lookup("JOB_COMPLETION_INDEX") != nullptr;
	if (slurm && kubernetes)
		throw usageError("--shard auto: both SLURM_ARRAY_TASK_ID and JOB_COMPLETION_INDEX are set; "
			"give the shard as --shard K/N");
	if (!slurm && !kubernetes)
		throw usageError("--shard auto: neither SLURM_ARRAY_TASK_ID (a Slurm array task) nor JOB_COMPLETION_INDEX "
			"(a Kubernetes Indexed Job) is set; give the shard as --shard K/N");
	if (shards && *shards < 1)
		throw usageError("--shards must be 1 or more, not " + std::to_string(*shards));
	Shard shard;
	if (slurm) {
		long id = *numberIn(lookup, "SLURM_ARRAY_TASK_ID", true, "task");
		long min = *numberIn(lookup, "SLURM_ARRAY_TASK_MIN", true, "array's first task");
		long count = *numberIn(lookup, "SLURM_ARRAY_TASK_COUNT", true, "array's size");
		std::optional<long> max = numberIn(lookup, "SLURM_ARRAY_TASK_MAX", false, "");
		std::optional<long> step = numberIn(lookup, "SLURM_ARRAY_TASK_STEP", false, "");
		if (step && *step != 1)
			throw usageError("--shard auto: the Slurm array has step " + std::to_string(*step)
				+ "; submit it as a plain range, such as --array=0-" + std::to_string(count - 1));
		// Catches arrays given as a list: tasks 1,3,7 span 7 numbers but count 3, so id - min
		// would not number them without gaps. A count of 0 skips this test and is refused by
		// checkShard below.
		if (max && count >= 1 && *max - min + 1 != count)
			throw usageError("--shard auto: the Slurm array runs from " + std::to_string(min) + " to "
				+ std::to_string(*max) + " but has " + std::to_string(count)
				+ " tasks; submit it as a plain range, such as --array=0-" + std::to_string(count - 1));
		if (shards && *shards != count)
			throw usageError("--shards " + std::to_string(*shards) + " contradicts SLURM_ARRAY_TASK_COUNT="
				+ std::to_string(count));
		// Arrays need not start at 0: task 7 of --array=5-8 becomes shard 2 of 4.
		shard = {id - min, count};
		checkShard(shard, "--shard auto (SLURM_ARRAY_TASK_ID=" + std::to_string(id) + ", SLURM_ARRAY_TASK_MIN="
			+ std::to_string(min) + ", SLURM_ARRAY_TASK_COUNT=" + std::to_string(count) + ")");
		return shard;
	}
	long index = *numberIn(lookup, "JOB_COMPLETION_INDEX", true, "completion index");
	std::optional<long> count = shards;
	if (!countVariable.empty()) {
		// The named variable is required only when --shards is absent. When both are given they
		// must agree.
		std::optional<long> named = numberIn(lookup, countVariable.c_str(), !shards, "number of shards");
		if (named && count && *named != *count)
			throw usageError("--shards " + std::to_string(*count) + " contradicts " + countVariable + "="
				+ std::to_string(*named));
		if (named)
			count = named;
	}
	if (!count)
		throw usageError("--shard auto: JOB_COMPLETION_INDEX gives the shard but not the number of shards; "
			"give it with --shards N (the Job's completions) or name a variable that holds it with --shards-from");
	shard = {index, *count};
	checkShard(shard, "--shard auto (JOB_COMPLETION_INDEX=" + std::to_string(index) + ")");
	return shard;
}

std::vector<FrameStep> planFrames(const std::vector<bool> &present, bool feedback)
{
	// `last` becomes the highest frame still to write; left at present.size(), it means that no
	// file is missing and nothing needs rendering.
	std::vector<FrameStep> steps(present.size(), FrameStep::skip);
	size_t last = present.size();
	for (size_t i = 0; i < present.size(); ++i)
		if (!present[i]) {
			steps[i] = FrameStep::write;
			last = i;
		}
	// With feedback, existing frames before `last` are rendered again without being written. If
	// only frames 1 and 3 of 0 to 4 are missing, the plan is roll, write, roll, write, skip.
	if (feedback && last < present.size())
		for (size_t i = 0; i < last; ++i)
			if (steps[i] == FrameStep::skip)
				steps[i] = FrameStep::roll;
	return steps;
}

}  // namespace zel
