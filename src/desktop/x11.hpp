#pragma once
// X11-only window placement. The X headers define common words (Window, Status,
// None...), so they stay inside x11.cpp and only this declaration is shared.
#include <gtk/gtk.h>

namespace lunvo::desktop {

// Centres the window on its monitor on X11; elsewhere (Wayland) does nothing,
// as the compositor places windows there.
void centreOnScreen(GtkWindow* win);

}  // namespace lunvo::desktop
