// System notifications through GApplication (D-Bus), from any thread. Clicking
// one brings the window forward and shows the tab it came from: the page gives
// each notification about a tab that tab's own id, an opaque value of its choosing
// (never the tab's name, which a session page sets), and the click hands exactly
// that id back; the app's own notifications carry none. One that counts files
// written shows the download folder instead.
#include "core/json.hpp"
#include "core/log.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

constexpr const char* revealAction = "reveal";
constexpr const char* folderAction = "show-downloads";

GVariant* busCall(GDBusConnection* bus, const char* name, const char* path, const char* iface, const char* method,
                  GVariant* args, const char* type) {
  return g_dbus_connection_call_sync(bus, name, path, iface, method, args, G_VARIANT_TYPE(type),
                                     G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
}

// Whether notification bodies reach a server that renders markup in them: GLib
// sends through org.gtk.Notifications (plain text) when the desktop owns that
// name, else to org.freedesktop.Notifications, whose server says whether it
// takes "body-markup".
bool askMarkup() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  bool markup = false;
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
  return markup;
}

// A body as the server must get it: markup escaped where the server renders
// markup, so that a session page cannot put any into a notification.
std::string body(notificationServer& server, const std::string& text) {
  std::call_once(server.asked, [&server] { server.markup = askMarkup(); });
  if (!server.markup) return text;
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

void onReveal(GSimpleAction*, GVariant* target, gpointer data) {
  auto& s = static_cast<mainWindow*>(data)->s;
  const char* tab = target ? g_variant_get_string(target, nullptr) : "";
  s.win->focus();
  if (*tab) s.win->evaluate("shell.reveal(" + encodeJSON(tab) + ")");
}

// The download folder in the desktop's file manager. The action takes no
// target: whoever invokes it, only that folder opens.
void onShowFolder(GSimpleAction*, GVariant*, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  std::string folder = w.s.downloads.empty() ? std::string(g_get_home_dir()) + "/Downloads" : w.s.downloads;
  char* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  GError* err = nullptr;
  if (!uri || !g_app_info_launch_default_for_uri(uri, nullptr, &err))
    logError("download folder: " + std::string(err ? err->message : "no address for " + folder));
  if (err) g_error_free(err);
  g_free(uri);
}

}  // namespace

notifier notifications(mainWindow& w) {
  return {
      .send = [&w](const std::string& id, const std::string& title, const std::string& text, const std::string& tab,
                   bool folder) {
        runOnMainAndWait([&w, id = validUTF8(id), title = validUTF8(title), text = body(w.notes, validUTF8(text)),
                          tab = validUTF8(tab), folder] {
          // The notification service refuses an empty identifier or title.
          if (!w.app || id.empty() || title.empty()) return;
          GNotification* n = g_notification_new(title.c_str());
          if (!text.empty()) g_notification_set_body(n, text.c_str());
          std::string action = "app.";
          action += folder ? folderAction : revealAction;
          if (folder)
            g_notification_set_default_action(n, action.c_str());
          else
            g_notification_set_default_action_and_target_value(n, action.c_str(), g_variant_new_string(tab.c_str()));
          g_application_send_notification(G_APPLICATION(w.app), id.c_str(), n);
          g_object_unref(n);
        });
      },
  };
}

void installNotificationClick(mainWindow& w) {
  GSimpleAction* a = g_simple_action_new(revealAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(a, "activate", G_CALLBACK(onReveal), &w);
  g_action_map_add_action(G_ACTION_MAP(w.app), G_ACTION(a));
  g_object_unref(a);
  GSimpleAction* f = g_simple_action_new(folderAction, nullptr);
  g_signal_connect(f, "activate", G_CALLBACK(onShowFolder), &w);
  g_action_map_add_action(G_ACTION_MAP(w.app), G_ACTION(f));
  g_object_unref(f);
}

}  // namespace lunvo::desktop
