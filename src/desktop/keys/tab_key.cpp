// Tab and Shift+Tab belong to the session page: a remote screen sends them to the
// remote machine. Two things in WebKitGTK get in the way.
//
// - Shift+Tab arrives as GDK's ISO_Left_Tab, which WebKitGTK 2.50 reports to pages
//   as the key "Unidentified" (code "Tab"): remote-screen clients that go by the
//   key (noVNC does) drop it, so the remote never got Shift+Tab. A script in every
//   frame, in a world of its own, hands the page that keydown and keyup as the key
//   "Tab" with the same modifiers instead, as other browsers report it, and keeps
//   the page's answer (a page that takes the key stops the focus move).
// - When Tab leaves the last element of the page, WebKit passes the keyboard
//   focus on to the next GTK widget: its own hidden text views (the ones it shows
//   every key to, see caret_key.cpp), after which no key reached any page until a
//   click. They take no focus, so the focus comes round to the page again.
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

constexpr const char* tabWorld = "lunvo-keys";

constexpr const char* tabScript = R"JS((() => {
  const relay = e => {
    if (!e.isTrusted || e.code !== 'Tab' || e.key !== 'Unidentified') return;
    e.stopImmediatePropagation();
    const tab = new KeyboardEvent(e.type, {
      key: 'Tab', code: 'Tab', location: e.location, repeat: e.repeat, shiftKey: e.shiftKey, ctrlKey: e.ctrlKey,
      altKey: e.altKey, metaKey: e.metaKey, keyCode: 9, which: 9, bubbles: true, cancelable: true, composed: true,
      view: e.view,
    });
    if (!e.target.dispatchEvent(tab)) e.preventDefault();
  };
  addEventListener('keydown', relay, true);
  addEventListener('keyup', relay, true);
})();)JS";

}  // namespace

void keepTabInPage(WebKitWebView* view) {
  for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(view)); c; c = gtk_widget_get_next_sibling(c))
    if (GTK_IS_TEXT_VIEW(c)) gtk_widget_set_focusable(c, FALSE);
  WebKitUserScript* script =
      webkit_user_script_new_for_world(tabScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, tabWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

}  // namespace lunvo::desktop
