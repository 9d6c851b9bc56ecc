#pragma once
// What the system's package manager (dpkg) knows of a file: the package that
// installed it and that package's version, asked through dpkg-query.
#include <chrono>
#include <string>
#include <string_view>

namespace lunvo {

// The package that `dpkg-query -S` output names for exactly `path` ("" when none):
// the first of "pkg[, pkg...]: path" lines; diversion lines are skipped.
std::string ownerIn(std::string_view searchOutput, std::string_view path);

// The package that installed `path`, "" when none did or dpkg-query cannot run.
std::string packageOwning(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The installed version of package `name`, "" when unknown.
std::string packageVersion(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(30));

// True when the running executable was installed by a package: the package
// manager, not the self-update, replaces it.
bool installedByPackage();

}  // namespace lunvo
