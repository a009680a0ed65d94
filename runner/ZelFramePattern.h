// runner/ZelFramePattern.h: a frame-file pattern such as frames/frame%04d.png, as zelrun
// sequence writes frames and zelrun join reads them: the printf conversions %d, %Nd and %0Nd
// (N up to 99) for the frame number, at most once, and %% for a percent sign, and nothing
// else. The pattern is the user's text, so it is never handed to printf itself. Pure.
#pragma once

#include <string>

namespace zel {

struct FramePattern {
	std::string prefix;  // before the number, %% already made %
	std::string suffix;  // after it
	bool hasNumber = false;
	int width = 0;       // digits at least
	bool zeros = false;  // padded with zeros (%04d), otherwise with spaces (%4d)

	// Whether the number is in a folder's name, so that frames go to folders of their own.
	bool numberInFolder() const { return hasNumber && suffix.find('/') != std::string::npos; }
	// The file of `frame`; the prefix alone when there is no number.
	std::string format(long frame) const;
};

// Reads `pattern`. Throws RunnerError (usage) with `malformed` for a conversion that is none
// of those above, or a second one.
FramePattern parseFramePattern(const std::string &pattern, const std::string &malformed);

}  // namespace zel
