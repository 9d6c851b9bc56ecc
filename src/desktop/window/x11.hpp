#pragma once
// X11-only window placement. The X headers define common words (Window, Status,
// None...), so they stay inside x11.cpp and only these declarations are shared.
// Elsewhere (Wayland) each does nothing: the compositor places windows there.
#include <gtk/gtk.h>

#include <optional>

#include "core/windowstate.hpp"

namespace lunvo::desktop {

// Centres the window on its monitor.
void centreOnScreen(GtkWindow* win);

// Moves the window's top-left corner to `at`, in application pixels of the
// desktop's layout.
void moveWindow(GtkWindow* win, point at);

// Where the window's top-left corner is, in application pixels; nothing off X11
// or before the window has a surface.
std::optional<point> windowPlace(GtkWindow* win);

// Calls moved(data) whenever the X server reports the window configured (moved or
// resized), by the user, the window manager or the app.
void followMoves(GtkWindow* win, void (*moved)(gpointer), gpointer data);

}  // namespace lunvo::desktop
