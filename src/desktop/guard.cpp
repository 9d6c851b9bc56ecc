// What a session page cannot do through the web view: print, or put markup into a
// notification. (Dialogs: script_dialogs.cpp; the browser: browser_gate.cpp.)
#include <mutex>

#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

// print() from any frame: no print dialog, which would block every tab.
gboolean onPrint(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

GVariant* busCall(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* method,
                  GVariant* args, const char* type) {
  return g_dbus_connection_call_sync(bus, name, path, iface, method, args, G_VARIANT_TYPE(type),
                                     G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
}

// Whether notification bodies reach a server that renders markup in them: GLib
// sends through org.gtk.Notifications (plain text) when the desktop owns that
// name, else to org.freedesktop.Notifications, whose server says whether it
// takes "body-markup". Asked once.
bool bodyTakesMarkup() {
  static std::once_flag once;
  static bool markup = false;
  std::call_once(once, [] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    GVariant* owned = busCall(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", g_variant_new("(s)", "org.gtk.Notifications"), "(b)");
    gboolean gtk = FALSE;
    if (owned) g_variant_get(owned, "(b)", &gtk);
    if (!gtk) {
      if (GVariant* caps = busCall(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications", "GetCapabilities", nullptr, "(as)")) {
        GVariantIter* it = nullptr;
        const char* cap = nullptr;
        g_variant_get(caps, "(as)", &it);
        while (g_variant_iter_loop(it, "&s", &cap))
          if (g_strcmp0(cap, "body-markup") == 0) markup = true;
        g_variant_iter_free(it);
        g_variant_unref(caps);
      }
    }
    if (owned) g_variant_unref(owned);
    g_object_unref(bus);
  });
  return markup;
}

}  // namespace

void guardView(WebKitWebView* view) {
  guardScriptDialogs(view);
  watchPresses(view);
  g_signal_connect(view, "print", G_CALLBACK(onPrint), nullptr);
}

std::string notificationBody(const std::string& text) {
  if (!bodyTakesMarkup()) return text;
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

}  // namespace lunvo::desktop
