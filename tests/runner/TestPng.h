// tests/runner/TestPng.h: reading back the PNG files the runner writes, to look at their
// pixels: with the runner's own picture reader, which answers straight RGBA, top row first.
#pragma once

#include "runner/ZelRunnerPicture.h"

#include <string>

namespace zeltest {

// Throws RunnerError (file).
inline zel::RunnerImage readPng(const std::string &path)
{
	return zel::readPicture(path);
}

}  // namespace zeltest
