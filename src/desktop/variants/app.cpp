// The app itself: the build's own settings.
#include "desktop/variant.hpp"

LUNVO_VERSION_MARK(LUNVO_MARK_VERSION);

namespace lunvo::desktop {

const variant& programVariant() {
  static const variant v;
  return v;
}

}  // namespace lunvo::desktop
