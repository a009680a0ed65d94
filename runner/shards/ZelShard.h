// runner/shards/ZelShard.h: splitting a long sequence into shards, one per machine or scheduler task.
// Shards are numbered from 0, as Slurm array tasks (--array=0-N-1) and Kubernetes Indexed Job
// completions are: shard K of N renders the K-th of N contiguous ranges of the frames, which
// differ in length by at most one frame (the first frames % N ranges are one frame longer).
// Everything here is pure: the environment comes in as a lookup function.
#pragma once

#include "runner/ZelRunnerError.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zel {

struct Shard {
	long index = 0;  // from 0
	long count = 1;
	bool operator==(const Shard &) const = default;
};

// Frames [first, first + count) of a sequence numbered from 0.
struct FrameRange {
	long first = 0;
	long count = 0;
	bool operator==(const FrameRange &) const = default;
};

// The part of `frames` frames that `shard` renders. Throws RunnerError (usage) when the count is less
// than 1, the index is outside 0 to count - 1, or there are more shards than frames.
FrameRange shardRange(long frames, Shard shard);

// What --shard says: "K/N" with 0 <= K < N, or "auto" (nothing: read the environment).
// Throws RunnerError (usage) for anything else.
std::optional<Shard> parseShard(const std::string &text);

// Returns the value of an environment variable, or null when it is not set.
using EnvironmentLookup = std::function<const char *(const char *name)>;

// The shard of a scheduler's task, for --shard auto:
//  - a Slurm array task: SLURM_ARRAY_TASK_ID minus SLURM_ARRAY_TASK_MIN of
//    SLURM_ARRAY_TASK_COUNT (the array must be a plain range with step 1);
//  - a Kubernetes Indexed Job: JOB_COMPLETION_INDEX, of `shards` (--shards), or else of the
//    number in the variable `countVariable` names (when not empty).
// `shards`, when given with Slurm, must agree with the array's size. Missing, malformed or
// contradictory values throw RunnerError (usage) naming the variable.
Shard shardFromEnvironment(const EnvironmentLookup &lookup, std::optional<long> shards,
	const std::string &countVariable);

// What a run does with each frame of its range when some files are already there.
enum class FrameStep {
	write,  // render it and write its file
	roll,   // render it only for the frames after it (a program with buffer passes)
	skip,   // nothing
};

// For frames whose files exist (`present`), a re-run skips them. A program with feedback
// still renders every frame before the last one it writes, since each frame carries into the
// next; frames after that are left alone.
std::vector<FrameStep> planFrames(const std::vector<bool> &present, bool feedback);

}  // namespace zel
