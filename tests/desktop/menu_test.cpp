// The primary menu without a display: its model, actions and keys on an
// application that is never registered or run.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "desktop/desktop.hpp"
#include "desktop/main_window.hpp"

using namespace lunvo;
using namespace lunvo::desktop;

namespace {

// Installed with the window, not with the menu (system_keys.cpp, fullscreen.cpp).
const std::set<std::string> windowActions = {"app.system-keys", "app.fullscreen"};

// One menu entry that carries an action, with the label shown for it; the label is "" when the
// model has none.
struct item {
  std::string label, action;
};

// Flattens the menu depth first, in the order shown. An entry without an action, such as a section
// or submenu heading, is left out of the list, but its links are still followed.
void collect(GMenuModel* m, std::vector<item>& out) {
  for (int i = 0; i < g_menu_model_get_n_items(m); ++i) {
    // Both stay null when the attribute is missing; otherwise they are new strings that are freed
    // below.
    char* label = nullptr;
    char* action = nullptr;
    g_menu_model_get_item_attribute(m, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    g_menu_model_get_item_attribute(m, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
    if (action) out.push_back({label ? label : "", action});
    g_free(label);
    g_free(action);
    for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU})
      if (GMenuModel* sub = g_menu_model_get_item_link(m, i, link)) {
        // The link comes back as a new reference, so it is released once its items have been
        // copied out.
        collect(sub, out);
        g_object_unref(sub);
      }
  }
}

// Installs the real menu over a shell whose operations only note their call in `did`. `s` and
// `routes` stand before `w` because members are built in that order and `w` is initialised from
// them. GoogleTest makes a new fixture for each test, so nothing recorded carries over.
struct PrimaryMenu : ::testing::Test {
  shell s;
  routeTable routes;
  mainWindow w{.s = s, .routes = routes};
  std::vector<std::string> did;
  GtkApplication* app = gtk_application_new("com.lunvo.MenuTest", G_APPLICATION_DEFAULT_FLAGS);
  std::vector<item> items;

  void SetUp() override {
    s.cfg.console = "https://console.test";
    s.win->evaluate = [this](const std::string& js) { did.push_back("page: " + js); };
    s.win->toggleZoom = [this] { did.push_back("zoom"); };
    s.app->openConsole = [this](const std::string& url) { did.push_back("browser: " + url); return true; };
    s.app->quit = [this] { did.push_back("quit"); };
    installMenu(w, app);
    collect(w.menu, items);
  }
  void TearDown() override {
    g_object_unref(w.menu);
    g_object_unref(app);
  }

  // Looks up an action by the name the menu uses. The action map knows names without their prefix,
  // so the first four characters are cut: "app.quit" becomes "quit". Gives null when there is no
  // such action.
  GAction* action(const std::string& detailed) {
    return g_action_map_lookup_action(G_ACTION_MAP(app), detailed.substr(4).c_str());
  }
};

}  // namespace

// An item whose action is missing shows greyed out and does nothing; a key whose
// action is missing does nothing at all.
TEST_F(PrimaryMenu, EveryItemAndKeyHasItsAction) {
  // Without this an empty menu would pass the loop below unchecked.
  ASSERT_GT(items.size(), 20u);
  std::set<std::string> inMenu;
  for (const item& it : items) {
    inMenu.insert(it.action);
    EXPECT_FALSE(it.label.empty()) << it.action;
    if (windowActions.count(it.action)) continue;
    GAction* a = action(it.action);
    ASSERT_NE(a, nullptr) << it.label << ": " << it.action;
    EXPECT_TRUE(g_action_get_enabled(a)) << it.action;
    // Menu items and keys here activate their action without a value, so it must not expect one.
    EXPECT_EQ(g_action_get_parameter_type(a), nullptr) << it.action;
  }
  // The set drops repeats, so it is smaller than the list as soon as two items share an action.
  EXPECT_EQ(inMenu.size(), items.size()) << "an action twice in the menu";
  for (const std::string& w : windowActions) EXPECT_TRUE(inMenu.count(w)) << w;

  char** withKeys = gtk_application_list_action_descriptions(app);
  int keyed = 0;
  // Checked in one direction only: an item may go without a key, but a key must have an item that
  // shows it.
  for (char** d = withKeys; *d; ++d, ++keyed) EXPECT_TRUE(inMenu.count(*d)) << *d << " has a key but no item";
  g_strfreev(withKeys);
  // A fixed count, so adding or removing a key means changing this number too.
  EXPECT_EQ(keyed, 17);
}

// Follows each row from its label to the item, from the item to its key, and then activates the
// action to see which operation it reaches.
TEST_F(PrimaryMenu, ItemsReachThePageTheBrowserAndTheApp) {
  const struct {
    const char* label;
    const char* key;  // "" for none
    std::string does;
  } rows[] = {
      {"Send Ctrl+Alt+Del", "<Control><Alt>BackSpace", R"(page: shell.cmd({op:"cad"}))"},
      {"All screens", "<Control><Alt>0", R"(page: shell.cmd({op:"screen",i:-1}))"},
      {"Show System", "<Control><Alt>s", R"(page: shell.cmd({op:"panel",panel:"sys"}))"},
      {"Reconnect", "<Control><Alt>r", "page: shell.reload()"},
      {"Previous Tab", "<Shift><Control>Page_Up", "page: shell.step(-1)"},
      {"Close tab", "<Shift><Control>w", "page: shell.closeTab()"},
      {"Open the console", "", "browser: https://console.test/staff"},
      {"Zoom", "", "zoom"},
      {"Quit Lunvo Remote", "<Shift><Control>q", "quit"},
  };
  for (const auto& r : rows) {
    auto it = std::find_if(items.begin(), items.end(), [&](const item& i) { return i.label == r.label; });
    ASSERT_NE(it, items.end()) << r.label;
    char** keys = gtk_application_get_accels_for_action(app, it->action.c_str());
    // An action without keys gives an empty list, compared here as "". Only the first key is
    // looked at.
    EXPECT_STREQ(keys[0] ? keys[0] : "", r.key) << r.label;
    g_strfreev(keys);
    // Emptied for each row, so the comparison with a single entry also fails when an action does
    // more than one thing.
    did.clear();
    g_action_activate(action(it->action), nullptr);
    EXPECT_EQ(did, std::vector<std::string>{r.does}) << r.label;
  }
}
