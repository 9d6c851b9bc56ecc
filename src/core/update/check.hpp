#pragma once
// The release check with what an installation uses, as tests call it.
#include <optional>

#include "core/shell.hpp"
#include "core/result.hpp"
#include "core/update/install.hpp"

namespace lunvo {

// One release check, and the installation when a newer release is offered. On a
// package install a newer release gives the step "package" ("version V is
// available; the package manager installs it") and nothing is downloaded.
result<> checkUpdate(shell& s, const installer& in);

// Whether the update loop logs a check's outcome: every failure, but a package
// notice only when it differs from the last one (lastNotice, updated here).
bool worthLogging(const result<>& outcome, std::optional<failure>& lastNotice);

}  // namespace lunvo
