// runner/ZelFramePattern.cc: frame-file patterns.
#include "runner/ZelFramePattern.h"

#include "runner/ZelRunnerError.h"

#include <cctype>

namespace zel {

// Frame 7 at width 4 gives 0007 with zeros; -5 gives -005, as zeros go after the sign but spaces
// before it. A longer number is not cut.
std::string FramePattern::format(long frame) const
{
	if (!hasNumber)
		return prefix;
	std::string number = std::to_string(frame);
	if (int(number.size()) < width)
		number.insert(frame < 0 && zeros ? 1 : 0, size_t(width) - number.size(), zeros ? '0' : ' ');
	return prefix + number + suffix;
}

FramePattern parseFramePattern(const std::string &pattern, const std::string &malformed)
{
	FramePattern result;
	std::string *piece = &result.prefix;
	for (size_t i = 0; i < pattern.size(); ++i) {
		if (pattern[i] != '%') {
			*piece += pattern[i];
			continue;
		}
		size_t j = i + 1;
		if (j < pattern.size() && pattern[j] == '%') {
			*piece += '%';
			i = j;
			continue;
		}
		size_t digits = j;
		while (digits < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[digits])))
			++digits;
		// The limit of two digits keeps stoi in range; a lone % at the end is refused here too.
		if (digits >= pattern.size() || pattern[digits] != 'd' || result.hasNumber || digits - j > 2)
			throw usageError(malformed);
		// For frame%04d.png the digits 04 give width 4 with zeros, and the loop goes on at the
		// dot.
		result.width = digits > j ? std::stoi(pattern.substr(j, digits - j)) : 0;
		result.zeros = digits > j && pattern[j] == '0';
		result.hasNumber = true;
		piece = &result.suffix;
		i = digits;
	}
	return result;
}

}  // namespace zel
