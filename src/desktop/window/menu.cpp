// The primary menu: Session, Edit and Window, then About and Quit, described as a
// menu model, with its actions as GTK action entries and their accelerators.
// Session commands evaluate one line of script in the page, which hands the
// command to the active tab's session page.
//
// Keys belong to the remote machine. Application accelerators run before the web
// view sees a key, so the app's own commands take only Ctrl+Shift keys (the
// convention of terminals and remote-desktop clients: Q, W, Page Up, Page Down,
// F6 and F11) and the session commands Ctrl+Alt+key; Ctrl+letter, F1-F12 (F10
// opens this menu) and Alt+letter reach the session page.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/i18n.hpp"
#include "desktop/desktop.hpp"
#include "desktop/main_window.hpp"

namespace lunvo::desktop {

namespace {

// The menu's items. "Send system keys to the remote" (app.system-keys) and "Full
// Screen" (app.fullscreen) are stateful actions that their own modules install
// with the window. The Edit menu's Speech submenu and the application menu's
// Services, Hide, Hide Others and Show All have no counterpart on Linux desktops
// and are left out. The two items naming the app are added in primaryModel.
constexpr const char* menuXML = R"(<interface><menu id="primary">
<section>
  <submenu>
    <attribute name="label" translatable="yes">Session</attribute>
    <section>
      <item><attribute name="label" translatable="yes">Send Ctrl+Alt+Del</attribute><attribute name="action">app.cad</attribute></item>
      <item><attribute name="label" translatable="yes">Windows key</attribute><attribute name="action">app.win-key</attribute></item>
      <item><attribute name="label" translatable="yes">Send system keys to the remote</attribute><attribute name="action">app.system-keys</attribute></item>
    </section>
    <section>
      <item><attribute name="label" translatable="yes">Screen 1</attribute><attribute name="action">app.screen-1</attribute></item>
      <item><attribute name="label" translatable="yes">Screen 2</attribute><attribute name="action">app.screen-2</attribute></item>
      <item><attribute name="label" translatable="yes">All screens</attribute><attribute name="action">app.screen-all</attribute></item>
    </section>
    <section>
      <item><attribute name="label" translatable="yes">Send files…</attribute><attribute name="action">app.send-files</attribute></item>
      <item><attribute name="label" translatable="yes">Show Files</attribute><attribute name="action">app.show-files</attribute></item>
      <item><attribute name="label" translatable="yes">Show System</attribute><attribute name="action">app.show-system</attribute></item>
      <item><attribute name="label" translatable="yes">Show Chat</attribute><attribute name="action">app.show-chat</attribute></item>
    </section>
    <section>
      <item><attribute name="label" translatable="yes">Reconnect</attribute><attribute name="action">app.reconnect</attribute></item>
      <item><attribute name="label" translatable="yes">End session</attribute><attribute name="action">app.end-session</attribute></item>
    </section>
    <section>
      <item><attribute name="label" translatable="yes">Open the console</attribute><attribute name="action">app.open-console</attribute></item>
    </section>
  </submenu>
  <submenu>
    <attribute name="label" translatable="yes">Edit</attribute>
    <section>
      <item><attribute name="label" translatable="yes">Undo</attribute><attribute name="action">app.undo</attribute></item>
      <item><attribute name="label" translatable="yes">Redo</attribute><attribute name="action">app.redo</attribute></item>
    </section>
    <section>
      <item><attribute name="label" translatable="yes">Cut</attribute><attribute name="action">app.cut</attribute></item>
      <item><attribute name="label" translatable="yes">Copy</attribute><attribute name="action">app.copy</attribute></item>
      <item><attribute name="label" translatable="yes">Paste</attribute><attribute name="action">app.paste</attribute></item>
      <item><attribute name="label" translatable="yes">Paste and Match Style</attribute><attribute name="action">app.paste-plain</attribute></item>
      <item><attribute name="label" translatable="yes">Delete</attribute><attribute name="action">app.delete</attribute></item>
      <item><attribute name="label" translatable="yes">Select All</attribute><attribute name="action">app.select-all</attribute></item>
    </section>
  </submenu>
  <submenu>
    <attribute name="label" translatable="yes">Window</attribute>
    <section>
      <item><attribute name="label" translatable="yes">Minimize</attribute><attribute name="action">app.minimize</attribute></item>
      <item><attribute name="label" translatable="yes">Zoom</attribute><attribute name="action">app.zoom</attribute></item>
      <item><attribute name="label" translatable="yes">Full Screen</attribute><attribute name="action">app.fullscreen</attribute></item>
    </section>
    <section>
      <item><attribute name="label" translatable="yes">Next Tab</attribute><attribute name="action">app.next-tab</attribute></item>
      <item><attribute name="label" translatable="yes">Previous Tab</attribute><attribute name="action">app.previous-tab</attribute></item>
      <item><attribute name="label" translatable="yes">Tabs or Session Page</attribute><attribute name="action">app.switch-focus</attribute></item>
    </section>
    <section>
      <item><attribute name="label" translatable="yes">Close tab</attribute><attribute name="action">app.close-tab</attribute></item>
    </section>
  </submenu>
</section>
<section id="own"/>
</menu></interface>)";

// An action and what it runs: a line of script in the page, or one of WebKit's
// editing commands.
struct command {
  const char* action;
  const char* run;
};

// Commands that evaluate a line of script in the page. A tab chosen by key gives
// its session page the focus (shell.step).
const command pageCommands[] = {
    {"cad", R"(shell.cmd({op:"cad"}))"},
    {"win-key", R"(shell.cmd({op:"win"}))"},
    {"screen-1", R"(shell.cmd({op:"screen",i:0}))"},
    {"screen-2", R"(shell.cmd({op:"screen",i:1}))"},
    {"screen-all", R"(shell.cmd({op:"screen",i:-1}))"},
    {"send-files", R"(shell.cmd({op:"send-files"}))"},
    {"show-files", R"(shell.cmd({op:"panel",panel:"files"}))"},
    {"show-system", R"(shell.cmd({op:"panel",panel:"sys"}))"},
    {"show-chat", R"(shell.cmd({op:"panel",panel:"chat"}))"},
    {"reconnect", "shell.reload()"},
    {"end-session", R"(shell.cmd({op:"end"}))"},
    {"next-tab", "shell.step(1)"},
    {"previous-tab", "shell.step(-1)"},
    {"switch-focus", "shell.switchFocus()"},
    {"close-tab", "shell.closeTab()"},
};

// Editing items run WebKit's editing commands in the focused frame. They carry no
// accelerator: the editing keys belong to the remote machine, and WebKit handles
// them itself in the text fields of a session page.
const command editCommands[] = {
    {"undo", WEBKIT_EDITING_COMMAND_UNDO},
    {"redo", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", WEBKIT_EDITING_COMMAND_CUT},
    {"copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE},
    {"paste-plain", WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT},
    {"delete", "Delete"},
    {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

// The accelerators. Minimize and Zoom take no key: the desktop has its own for both.
const std::pair<const char*, const char*> keys[] = {
    {"app.cad", "<Control><Alt>BackSpace"},
    {"app.win-key", "<Control><Alt>w"},
    {"app.screen-1", "<Control><Alt>1"},
    {"app.screen-2", "<Control><Alt>2"},
    {"app.screen-all", "<Control><Alt>0"},
    {"app.send-files", "<Control><Alt>u"},
    {"app.show-files", "<Control><Alt>f"},
    {"app.show-system", "<Control><Alt>s"},
    {"app.show-chat", "<Control><Alt>c"},
    {"app.reconnect", "<Control><Alt>r"},
    {"app.end-session", "<Control><Alt>e"},
    {"app.fullscreen", "<Shift><Control>F11"},
    {"app.next-tab", "<Shift><Control>Page_Down"},
    {"app.previous-tab", "<Shift><Control>Page_Up"},
    {"app.switch-focus", "<Shift><Control>F6"},
    {"app.close-tab", "<Shift><Control>w"},
    {"app.quit", "<Shift><Control>q"},
};

// What a command action runs, found by the action's name.
template <std::size_t n>
const char* lookUp(const command (&table)[n], GSimpleAction* a) {
  const char* name = g_action_get_name(G_ACTION(a));
  for (const auto& c : table)
    if (std::strcmp(c.action, name) == 0) return c.run;
  return nullptr;
}

mainWindow& windowOf(gpointer data) { return *static_cast<mainWindow*>(data); }

void runInPage(GSimpleAction* a, GVariant*, gpointer data) {
  if (const char* script = lookUp(pageCommands, a)) windowOf(data).s.win->evaluate(script);
}

// In the view that last had the keyboard (the menu has it while it is open).
void runEditing(GSimpleAction* a, GVariant*, gpointer data) {
  const char* command = lookUp(editCommands, a);
  if (WebKitWebView* view = keyboardView(windowOf(data)); command && view)
    webkit_web_view_execute_editing_command(view, command);
}

void openConsole(GSimpleAction*, GVariant*, gpointer data) {
  shell& s = windowOf(data).s;
  s.app->openConsole(staffURL(s.cfg));  // its own gate: a page's launches never take its turn
}

void minimize(GSimpleAction*, GVariant*, gpointer data) {
  if (GtkWindow* win = windowOf(data).win) gtk_window_minimize(win);
}

void zoom(GSimpleAction*, GVariant*, gpointer data) { windowOf(data).s.win->toggleZoom(); }

void quit(GSimpleAction*, GVariant*, gpointer data) { windowOf(data).s.app->quit(); }

void showAbout(GSimpleAction*, GVariant*, gpointer data) {
  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* d = GTK_ABOUT_DIALOG(about);
  gtk_about_dialog_set_program_name(d, appName);
  gtk_about_dialog_set_comments(d, _(appDescription));
  gtk_about_dialog_set_version(d, windowOf(data).s.cfg.version.c_str());
  if (GBytes* png = appIconBytes()) {
    if (GdkTexture* icon = gdk_texture_new_from_bytes(png, nullptr)) {
      gtk_about_dialog_set_logo(d, GDK_PAINTABLE(icon));
      g_object_unref(icon);
    }
    g_bytes_unref(png);
  } else {
    gtk_about_dialog_set_logo_icon_name(d, appID);
  }
  gtk_window_set_modal(GTK_WINDOW(about), TRUE);
  gtk_window_set_hide_on_close(GTK_WINDOW(about), FALSE);
  if (GtkWindow* win = windowOf(data).win) gtk_window_set_transient_for(GTK_WINDOW(about), win);
  gtk_window_present(GTK_WINDOW(about));
}

const GActionEntry ownActions[] = {
    {"open-console", openConsole}, {"minimize", minimize}, {"zoom", zoom},
    {"about", showAbout},          {"quit", quit},
};

// The menu model, with About and Quit named after the app.
GMenuModel* primaryModel() {
  GtkBuilder* b = gtk_builder_new_from_string(menuXML, -1);
  GMenuModel* menu = G_MENU_MODEL(g_object_ref(gtk_builder_get_object(b, "primary")));
  GMenu* own = G_MENU(gtk_builder_get_object(b, "own"));
  g_menu_append(own, fill(_("About %s"), {appName}).c_str(), "app.about");
  g_menu_append(own, fill(_("Quit %s"), {appName}).c_str(), "app.quit");
  g_object_unref(b);
  return menu;
}

}  // namespace

void installMenu(mainWindow& w, GtkApplication* app) {
  std::vector<GActionEntry> entries(std::begin(ownActions), std::end(ownActions));
  for (const auto& c : pageCommands) entries.push_back({c.action, runInPage});
  for (const auto& c : editCommands) entries.push_back({c.action, runEditing});
  g_action_map_add_action_entries(G_ACTION_MAP(app), entries.data(), int(entries.size()), &w);
  for (const auto& [action, key] : keys) {
    const char* accels[] = {key, nullptr};
    gtk_application_set_accels_for_action(app, action, accels);
  }
  if (w.menu) g_object_unref(w.menu);
  w.menu = primaryModel();
}

}  // namespace lunvo::desktop
