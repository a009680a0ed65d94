// runner/ZelProgress.cc: the progress of a long run on standard error.
#include "runner/ZelProgress.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace zel {

double secondsLeft(long done, long total, std::chrono::steady_clock::time_point start)
{
	double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	// Average time per finished step times the steps left: 3 of 10 done in 6 s gives 14 s. With
	// none done there is no pace yet, so 0.
	return done ? elapsed / double(done) * double(total - done) : 0;
}

void showProgressBar(long done, long total, double left, const char *what, bool endLine)
{
	constexpr int barWidth = 30;
	// Capping done at total keeps the '-' count below from going negative; 3 of 10 fills 9 of 30.
	int filled = total > 0 ? int(barWidth * std::min(done, total) / total) : barWidth;
	std::string bar = std::string(size_t(filled), '#') + std::string(size_t(barWidth - filled), '-');
	std::fprintf(stderr, "\r[%s] %ld/%ld %s, %d:%02d left ", bar.c_str(), done, total, what, int(left) / 60, int(left) % 60);
	if (endLine && done == total)
		std::fputc('\n', stderr);
	std::fflush(stderr);
}

}  // namespace zel
