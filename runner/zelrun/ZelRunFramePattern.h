// runner/zelrun/ZelRunFramePattern.h: A frame-file pattern such as frames/frame%04d.png.
#pragma once

#include "runner/zelrun/ZelRun.h"

#include <cctype>
#include <string>
#include <vector>

namespace zel::run {

// A frame-file pattern such as frames/frame%04d.png: the printf conversions %d, %Nd and
// %0Nd, and %%, and nothing else. The pattern is the user's text, so it is never handed
// to printf itself.
class FramePattern {
public:
	explicit FramePattern(const std::string &pattern)
	{
		for (size_t i = 0; i < pattern.size(); ++i) {
			if (pattern[i] != '%') {
				pieces.back() += pattern[i];
				continue;
			}
			size_t j = i + 1;
			if (j < pattern.size() && pattern[j] == '%') {
				pieces.back() += '%';
				i = j;
				continue;
			}
			bool zeros = j < pattern.size() && pattern[j] == '0';
			size_t digits = j;
			while (digits < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[digits])))
				++digits;
			if (digits >= pattern.size() || pattern[digits] != 'd' || conversions || digits - j > 2)
				throw usageError("The output pattern " + pattern
					+ " may hold one frame number, written %d or %04d (and %% for a percent sign)");
			width = digits > j ? std::stoi(pattern.substr(j, digits - j)) : 0;
			padWithZeros = zeros;
			++conversions;
			pieces.emplace_back();
			i = digits;
		}
	}

	bool hasNumber() const { return conversions == 1; }
	// Whether the number is in a folder's name, so that frames go to folders of their own.
	bool numberInFolder() const { return conversions == 1 && pieces[1].find('/') != std::string::npos; }

	std::string format(long frame) const
	{
		if (!conversions)
			return pieces.front();
		std::string number = std::to_string(frame);
		if (int(number.size()) < width)
			number.insert(frame < 0 && padWithZeros ? 1 : 0, size_t(width) - number.size(), padWithZeros ? '0' : ' ');
		return pieces[0] + number + pieces[1];
	}

private:
	std::vector<std::string> pieces = {""};
	int conversions = 0;
	int width = 0;
	bool padWithZeros = false;
};

}  // namespace zel::run
