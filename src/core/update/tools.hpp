#pragma once
// Runs of the outside tools (with a time limit) and the detached restart shell.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/update/failure.hpp"

namespace lunvo {

struct toolRun {
  // None on exit code 0; else the tool's name as the step and "exit status N",
  // "killed after N s", or why it could not start.
  failure fail;
  std::string output;  // standard output and standard error together
  bool killed = false; // it ran past its time limit and was killed

  // This run's failure as one of the update's steps: "<lead>: <why> <output>".
  failure as(std::string step, std::string_view lead) const {
    return lunvo::fail(std::move(step), std::string(lead) + ": " + fail.message + " " + output);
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
failure startDetached(const std::string& command);
// The same with the environment `env` ("NAME=value" entries) in place of this
// process's own; an empty one keeps this process's.
failure startDetached(const std::string& command, const std::vector<std::string>& env);

}  // namespace lunvo
