// tests/audio/AudioTestFiles.h: what the audio tests share: a private folder removed at the
// end, and tracks generated there by ffmpeg from a formula.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zel::test {

class AudioFolder {
public:
	AudioFolder()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "zel-audio-XXXXXX").string();
		if (!mkdtemp(pattern.data()))
			throw std::runtime_error("mkdtemp failed");
		path = pattern;
	}
	~AudioFolder() { std::filesystem::remove_all(path); }
	std::string operator/(const std::string &name) const { return (path / name).string(); }

	// Renders `expression` (ffmpeg's aevalsrc, in t) for `seconds` at `rate` into `name`; the
	// extension picks the format. Returns the path.
	std::string track(const std::string &name, const std::string &expression, double seconds, int rate = 44100,
		const std::string &codec = "")
	{
		std::string out = *this / name;
		std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc='" + expression
			+ "':s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + "\" " + codec + " '" + out + "'";
		if (std::system(command.c_str()) != 0)
			throw std::runtime_error("ffmpeg failed: " + command);
		return out;
	}

	std::filesystem::path path;
};

}  // namespace zel::test
