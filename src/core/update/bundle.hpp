#pragma once
// Where the running bundle is, from what the process learned at start-up.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace lunvo {

// The bundle that holds the executable `exe`: three levels up, tidied lexically;
// failures are of step::bundle.
// A relative exe is joined to cwd; cwdErr is the failure of learning cwd ("" if none).
result<std::string> bundlePathOf(std::string_view exe, std::string_view cwd, std::string_view cwdErr);

// bundlePathOf over what noteStartup recorded.
result<std::string> bundlePath();

// The running executable's absolute path as the kernel gave it at start-up
// (/proc/self/exe), "" when unknown.
std::string runningExecutable();
// The environment and the working directory the process was started with.
std::vector<std::string> startupEnvironment();
std::string startupDirectory();

// The executable's file name as recorded at start-up ("" before noteStartup).
std::string executableName();

}  // namespace lunvo
