#include "desktop/desktop.hpp"

namespace lunvo::desktop {

// The icon is compiled into the program's resources, where GtkApplication also
// finds it as the icon named after the application.
GBytes* appIconBytes() {
  return g_resources_lookup_data("/com/lunvo/Remote/icons/hicolor/512x512/apps/com.lunvo.Remote.png",
                                 G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace lunvo::desktop
