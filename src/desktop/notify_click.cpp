// Clicking a notification brings the window forward and shows the tab it came
// from. The page names a tab in what it posts (a chat notification is titled with
// the tab's name, a session's end begins its body with it), so the click hands the
// notification's title and body back to the page, which finds the tab.
#include "core/json.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

constexpr const char* revealAction = "reveal";

void onReveal(GSimpleAction*, GVariant* target, gpointer data) {
  auto* s = static_cast<shell*>(data);
  const char* title = "";
  const char* body = "";
  if (target) g_variant_get(target, "(&s&s)", &title, &body);
  s->win->focus();
  if (s->win && s->win->evaluate) s->win->evaluate("shell.reveal(" + encodeJSON(title) + "," + encodeJSON(body) + ")");
}

}  // namespace

void installNotificationClick(shell& s, GtkApplication* app) {
  GSimpleAction* a = g_simple_action_new(revealAction, G_VARIANT_TYPE("(ss)"));
  g_signal_connect(a, "activate", G_CALLBACK(onReveal), &s);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(a));
  g_object_unref(a);
}

void setNotificationClick(GNotification* n, const std::string& title, const std::string& body) {
  g_notification_set_default_action_and_target_value(n, (std::string("app.") + revealAction).c_str(),
                                                     g_variant_new("(ss)", title.c_str(), body.c_str()));
}

}  // namespace lunvo::desktop
