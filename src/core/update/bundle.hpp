#pragma once
// Where the running bundle is, from what the process learned at start-up.
#include <string>
#include <string_view>

#include "core/update/failure.hpp"

namespace lunvo {

struct pathResult {
  std::string path;
  failure fail;  // step "bundle"; none when path is good
};

// The bundle that holds the executable `exe`: three levels up, tidied lexically.
// A relative exe is joined to cwd; cwdErr is the failure of learning cwd ("" if none).
pathResult bundlePathOf(std::string_view exe, std::string_view cwd, std::string_view cwdErr);

// bundlePathOf over what noteStartup recorded.
pathResult bundlePath();

// The executable's file name as recorded at start-up ("" before noteStartup).
std::string executableName();

}  // namespace lunvo
