#pragma once
// What one program built from main.cpp changes: the app itself keeps the build's
// settings; a build for a test or a benchmark has its console on loopback. Each
// program links exactly one file that defines programVariant (variants/).
#include <string>

namespace lunvo::desktop {

struct variant {
  std::string console;        // console base URL in place of the build's; "" keeps it
  std::string version;        // version string in place of the build's; "" keeps it
  bool markPageLoad = false;  // writes "bench: page loaded" once the page's first load has finished
  unsigned webProcessMiB = 0;  // each web process's memory limit in place of the app's; 0 keeps it
};

const variant& programVariant();

}  // namespace lunvo::desktop

// The version a program reports, in the ELF section that a running app reads from
// the executable that replaced it (core/update/replaced.hpp). Each variant file
// uses it once, with the version the program runs as.
#define LUNVO_VERSION_MARK(version)                                                            \
  [[gnu::used, gnu::retain, gnu::section(".lunvo_version")]] static const char lunvoVersionMark[] = \
      version

namespace lunvo::desktop {

}  // namespace lunvo::desktop
