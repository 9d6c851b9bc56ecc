// A build of the app for a test or a benchmark. The target that compiles this file
// gives its console, version, page-load mark and web processes' memory limit (lunvo_app_variant in
// src/desktop/CMakeLists.txt).
#include "desktop/variant.hpp"

LUNVO_VERSION_MARK(LUNVO_MARK_VERSION);

namespace lunvo::desktop {

const variant& programVariant() {
  static const variant v{LUNVO_VARIANT_CONSOLE, LUNVO_VARIANT_VERSION, LUNVO_VARIANT_MARKS, LUNVO_VARIANT_MEMORY};
  return v;
}

}  // namespace lunvo::desktop
