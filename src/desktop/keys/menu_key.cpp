// The Menu key and Shift+F10 belong to the session page: they open the remote
// machine's context menu. WebKit also shows every key to a hidden text view of its
// own (to learn the editing command a key stands for), and a text view takes these
// two keys as "show my context menu": that menu, of a view nobody sees, then takes
// every key that follows. Its menu action is turned off for the web view's own
// text views; the page's context menu (right-click) is unaffected.
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

void leaveMenuKeysToPage(WebKitWebView* view) {
  for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(view)); c; c = gtk_widget_get_next_sibling(c))
    if (GTK_IS_TEXT_VIEW(c)) gtk_widget_action_set_enabled(c, "menu.popup", FALSE);
}

}  // namespace lunvo::desktop
