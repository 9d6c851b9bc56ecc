// Full screen and back, from the Window menu or its key. The page stays as it is,
// strip included: the tabs and the window controls remain in reach.
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

void installFullscreen(GtkApplication* app, GtkWindow* win) {
  GSimpleAction* a = g_simple_action_new_stateful("fullscreen", nullptr, g_variant_new_boolean(FALSE));
  g_signal_connect(a, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer w) {
                     auto* win = GTK_WINDOW(w);
                     if (gtk_window_is_fullscreen(win)) gtk_window_unfullscreen(win);
                     else gtk_window_fullscreen(win);
                   }),
                   win);
  // The check mark follows the window, whoever changed it (the desktop has its own key).
  g_signal_connect(win, "notify::fullscreened", G_CALLBACK(+[](GtkWindow* w, GParamSpec*, gpointer action) {
                     g_simple_action_set_state(G_SIMPLE_ACTION(action),
                                               g_variant_new_boolean(gtk_window_is_fullscreen(w)));
                   }),
                   a);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(a));
  g_object_unref(a);
}

}  // namespace lunvo::desktop
