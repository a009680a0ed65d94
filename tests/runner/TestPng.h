// tests/runner/TestPng.h: reading back the PNG files the runner writes, to look at their pixels.
#pragma once

#include "runner/ZelRunnerImage.h"

#include <string>

namespace zeltest {

// Reads an 8-bit RGBA PNG (any colour type is converted to RGBA). Throws RunnerError (file).
zel::RunnerImage readPng(const std::string &path);

}  // namespace zeltest
