// The primary menu: Session, Edit and Window, then About and Quit, with their
// actions and accelerators. Session commands evaluate one line of script in the
// page, which hands the command to the active tab's session page.
//
// Keys belong to the remote machine. Application accelerators run before the web
// view sees a key, so the app's own commands take only Ctrl+Shift keys (the
// convention of terminals and remote-desktop clients: Q, W, Page Up, Page Down,
// F6 and F11) and the session commands Ctrl+Alt+key; Ctrl+letter, F1-F12 (F10
// opens this menu) and Alt+letter reach the session page.
#include <string>
#include <vector>

#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

struct item {
  const char* label;   // nullptr: a separator
  const char* action;  // app action name
  const char* accel;   // nullptr: none
  std::string script;  // evaluated in the page when set
  bool own = false;    // a stateful action that its own module installs
};

std::string cmd(const char* object) { return std::string("shell.cmd(") + object + ")"; }

const std::vector<item>& sessionItems() {
  static const std::vector<item> items = {
      {"Send Ctrl+Alt+Del", "cad", "<Control><Alt>BackSpace", cmd(R"({op:"cad"})")},
      {"Windows key", "win-key", "<Control><Alt>w", cmd(R"({op:"win"})")},
      {"Send system keys to the remote", "system-keys", nullptr, {}, true},
      {},
      {"Screen 1", "screen-1", "<Control><Alt>1", cmd(R"({op:"screen",i:0})")},
      {"Screen 2", "screen-2", "<Control><Alt>2", cmd(R"({op:"screen",i:1})")},
      {"All screens", "screen-all", "<Control><Alt>0", cmd(R"({op:"screen",i:-1})")},
      {},
      {"Send files\u2026", "send-files", "<Control><Alt>u", cmd(R"({op:"send-files"})")},
      {"Show Files", "show-files", "<Control><Alt>f", cmd(R"({op:"panel",panel:"files"})")},
      {"Show System", "show-system", "<Control><Alt>s", cmd(R"({op:"panel",panel:"sys"})")},
      {"Show Chat", "show-chat", "<Control><Alt>c", cmd(R"({op:"panel",panel:"chat"})")},
      {},
      {"Reconnect", "reconnect", "<Control><Alt>r", "shell.reload()"},
      {"End session", "end-session", "<Control><Alt>e", cmd(R"({op:"end"})")},
      {},
      {"Open the console", "open-console", nullptr, {}},
  };
  return items;
}

// Standard editing items run WebKit's editing commands in the focused frame. They
// carry no accelerator: the editing keys belong to the remote machine, and WebKit
// handles them itself in the text fields of a session page.
struct editItem {
  const char* label;
  const char* action;
  const char* command;
};
const editItem editItems[] = {
    {"Undo", "undo", WEBKIT_EDITING_COMMAND_UNDO},
    {"Redo", "redo", WEBKIT_EDITING_COMMAND_REDO},
    {nullptr, nullptr, nullptr},
    {"Cut", "cut", WEBKIT_EDITING_COMMAND_CUT},
    {"Copy", "copy", WEBKIT_EDITING_COMMAND_COPY},
    {"Paste", "paste", WEBKIT_EDITING_COMMAND_PASTE},
    {"Paste and Match Style", "paste-plain", WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT},
    {"Delete", "delete", "Delete"},
    {"Select All", "select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

void setAccel(GtkApplication* app, const char* action, const char* accel) {
  const char* accels[] = {accel, nullptr};
  std::string detailed = std::string("app.") + action;
  gtk_application_set_accels_for_action(app, detailed.c_str(), accels);
}

void addAction(GtkApplication* app, const char* name, const char* accel, std::function<void()> run) {
  GSimpleAction* a = g_simple_action_new(name, nullptr);
  g_signal_connect_data(
      a, "activate",
      G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer fn) { (*static_cast<std::function<void()>*>(fn))(); }),
      new std::function<void()>(std::move(run)),
      [](gpointer fn, GClosure*) { delete static_cast<std::function<void()>*>(fn); }, GConnectFlags(0));
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(a));
  g_object_unref(a);
  if (accel) setAccel(app, name, accel);
}

// Menu sections stand for separators in GMenu.
struct sectioned {
  GMenu* menu = g_menu_new();
  GMenu* section = g_menu_new();
  void add(const char* label, const char* action) {
    std::string detailed = std::string("app.") + action;
    g_menu_append(section, label, detailed.c_str());
  }
  void separator() {
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    section = g_menu_new();
  }
  GMenu* done() {
    separator();
    g_object_unref(section);
    return menu;
  }
};

void showAbout(shell& s, GtkWindow* parent) {
  GtkWidget* about = gtk_about_dialog_new();
  GtkAboutDialog* d = GTK_ABOUT_DIALOG(about);
  gtk_about_dialog_set_program_name(d, appName);
  gtk_about_dialog_set_comments(d, appDescription);
  gtk_about_dialog_set_version(d, s.cfg.version.c_str());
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
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(about), parent);
  gtk_window_present(GTK_WINDOW(about));
}

GMenuModel*& builtMenu() {
  static GMenuModel* menu = nullptr;
  return menu;
}

}  // namespace

GMenuModel* primaryMenu() { return builtMenu(); }

void installMenu(mainWindow& w, GtkApplication* app) {
  shell& s = w.s;
  // Session, Edit and Window open as submenus of the primary menu; About and Quit
  // follow in a section of their own.
  GMenu* top = g_menu_new();
  GMenu* menus = g_menu_new();

  sectioned session;
  for (const auto& it : sessionItems()) {
    if (!it.label) {
      session.separator();
      continue;
    }
    if (it.own) {
      session.add(it.label, it.action);
      continue;
    }
    std::function<void()> run;
    if (it.script.empty()) {
      run = [&s] {
        s.app->openConsole(staffURL(s.cfg));  // its own gate: a page's launches never take its turn
      };
    } else {
      run = [&s, script = it.script] {
        s.win->evaluate(script);
      };
    }
    addAction(app, it.action, it.accel, std::move(run));
    session.add(it.label, it.action);
  }
  GMenu* m = session.done();
  g_menu_append_submenu(menus, "Session", G_MENU_MODEL(m));
  g_object_unref(m);

  // Edit. The Speech submenu has no counterpart here and is left out.
  sectioned edit;
  for (const auto& e : editItems) {
    if (!e.label) {
      edit.separator();
      continue;
    }
    std::string command = e.command;
    addAction(app, e.action, nullptr, [&w, command] {
      if (w.view) webkit_web_view_execute_editing_command(w.view, command.c_str());
    });
    edit.add(e.label, e.action);
  }
  m = edit.done();
  g_menu_append_submenu(menus, "Edit", G_MENU_MODEL(m));
  g_object_unref(m);

  // Minimize and Zoom take no key: the desktop has its own for both.
  sectioned win;
  addAction(app, "minimize", nullptr, [&w] {
    if (w.win) gtk_window_minimize(w.win);
  });
  win.add("Minimize", "minimize");
  addAction(app, "zoom", nullptr, [&s] {
    s.win->toggleZoom();
  });
  win.add("Zoom", "zoom");
  setAccel(app, "fullscreen", "<Shift><Control>F11");
  win.add("Full Screen", "fullscreen");
  win.separator();
  // Tabs and focus by keyboard; a tab chosen by key gives its session page the focus.
  const item tabKeys[] = {
      {"Next Tab", "next-tab", "<Shift><Control>Page_Down", "shell.step(1)"},
      {"Previous Tab", "previous-tab", "<Shift><Control>Page_Up", "shell.step(-1)"},
      {"Tabs or Session Page", "switch-focus", "<Shift><Control>F6", "shell.switchFocus()"},
  };
  for (const auto& it : tabKeys) {
    addAction(app, it.action, it.accel, [&s, script = it.script] { s.win->evaluate(script); });
    win.add(it.label, it.action);
  }
  win.separator();
  addAction(app, "close-tab", "<Shift><Control>w", [&s] {
    s.win->evaluate("shell.closeTab()");
  });
  win.add("Close tab", "close-tab");
  m = win.done();
  g_menu_append_submenu(menus, "Window", G_MENU_MODEL(m));
  g_object_unref(m);
  g_menu_append_section(top, nullptr, G_MENU_MODEL(menus));
  g_object_unref(menus);

  // The application's own items. Services, Hide, Hide Others and Show All have no
  // counterpart on Linux desktops and are left out.
  GMenu* own = g_menu_new();
  addAction(app, "about", nullptr, [&w] { showAbout(w.s, w.win); });
  g_menu_append(own, (std::string("About ") + appName).c_str(), "app.about");
  addAction(app, "quit", "<Shift><Control>q", [&s] {
    s.app->quit();
  });
  g_menu_append(own, (std::string("Quit ") + appName).c_str(), "app.quit");
  g_menu_append_section(top, nullptr, G_MENU_MODEL(own));
  g_object_unref(own);

  if (builtMenu()) g_object_unref(builtMenu());
  builtMenu() = G_MENU_MODEL(top);
}

}  // namespace lunvo::desktop
