#pragma once
// Runs of the outside tools (with a time limit) and the detached restart shell.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace lunvo {

// How a tool run ended. A plain record rather than a result: a tool's exit status
// is an outcome its caller judges (some ignore it, some read "not found" from it),
// and the output matters either way.
struct toolRun {
  bool ok = false;      // it ran and exited with code 0
  std::string why;      // else: "exit status N", "killed after N s", or why it could not start
  std::string output;   // standard output and standard error together
  bool killed = false;  // it ran past its time limit and was killed

  // This run as a failure of the update's step `at`: "<lead>: <why> <output>".
  failure as(step at, std::string_view lead) const {
    return fail(at, std::string(lead) + ": " + why + " " + output);
  }
};

// How long one tool run may take before it is killed: a hung hdiutil or spctl must
// not stop every later check.
inline constexpr std::chrono::milliseconds toolLimit = std::chrono::minutes(10);

// Runs `name`, found through PATH, with standard input on the null device and the
// environment inherited. With catchOutput false, its output goes to the null device.
// The tool runs in a process group of its own; past `limit` the whole group is
// killed and the run fails with "killed after N s".
toolRun runTool(const std::string& name, const std::vector<std::string>& args, bool catchOutput = true,
                std::chrono::milliseconds limit = toolLimit);

// "3 s", or "1.5 s" for a time that is not whole seconds.
std::string secondsText(std::chrono::milliseconds t);


// Starts `/bin/sh -c command` detached in a session of its own, standard streams
// on the null device. No failure once started.
result<> startDetached(const std::string& command);
// The same with the environment `env` ("NAME=value" entries) in place of this
// process's own; an empty one keeps this process's.
result<> startDetached(const std::string& command, const std::vector<std::string>& env);

}  // namespace lunvo
