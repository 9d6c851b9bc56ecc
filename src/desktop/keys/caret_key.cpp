// F7 belongs to the session page, but WebKit also shows every key to a hidden
// text view of its own to learn the editing command it stands for, and a text
// view takes F7 as "toggle the cursor": that view, which never shows, is left
// blinking a cursor it has turned off and GTK aborts (measured with GTK 4.8
// and WebKitGTK 2.50: F7 ended the app and every session). For a text view inside
// a web view the toggle is undone at once; other text views keep it.
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

gboolean onToggleCursor(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  auto* view = GTK_TEXT_VIEW(g_value_get_object(&params[0]));
  if (!gtk_widget_get_ancestor(GTK_WIDGET(view), WEBKIT_TYPE_WEB_VIEW)) return TRUE;
  // The toggle runs after this hook; undo it before the next frame, while the
  // blink it leaves behind has not fired yet.
  struct undo {
    GtkTextView* view;
    gboolean visible;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) {
        auto* u = static_cast<undo*>(data);
        gtk_text_view_set_cursor_visible(u->view, u->visible);
        g_object_unref(u->view);
        delete u;
        return G_SOURCE_REMOVE;
      },
      new undo{GTK_TEXT_VIEW(g_object_ref(view)), gtk_text_view_get_cursor_visible(view)}, nullptr);
  return TRUE;  // keep the hook
}

}  // namespace

void guardCaretKey() {
  g_type_class_ref(GTK_TYPE_TEXT_VIEW);  // the signal exists once the class does; held for the process
  g_signal_add_emission_hook(g_signal_lookup("toggle-cursor-visible", GTK_TYPE_TEXT_VIEW), 0, onToggleCursor, nullptr,
                             nullptr);
}

}  // namespace lunvo::desktop
