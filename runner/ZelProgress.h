// runner/ZelProgress.h: the progress of a long run on standard error, as zelrun sequence and
// zelrun join show it: a bar redrawn in place on a terminal, one line a step elsewhere (a log,
// a scheduler's output file), each with the time left at the pace so far.
#pragma once

#include <chrono>

namespace zel {

// Seconds left for `total` steps at the pace of the `done` ones since `start`.
double secondsLeft(long done, long total, std::chrono::steady_clock::time_point start);

// "\r[#####-----] 3/10 frames encoded, 0:05 left " on standard error, flushed: `what` says
// what is counted ("frames", "frames encoded"). Ends the line once done reaches total when
// `endLine`.
void showProgressBar(long done, long total, double left, const char *what, bool endLine);

}  // namespace zel
