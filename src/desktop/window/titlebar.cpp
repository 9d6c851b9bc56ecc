// The page's tab strip is the window's title bar. The window draws its own
// decorations (an empty, hidden title-bar widget switches GTK to client-side
// decorations), the web view fills the window (only the strip while a tab is in
// front), and two handles lie over the ends of the strip: the window controls
// where the desktop's button layout puts them, and the primary menu button (F10)
// ahead of the controls at the end. The handles move and zoom the window like the
// strip itself.
//
// The strip keeps its tabs clear of the handles through a user style sheet that
// sets its left and right padding to the handles' widths; the page's own file
// keeps its values. The widths are measured whenever the overlay lays out its
// children, so a change of button layout, theme or text scale moves the tabs too.
#include <string>

#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

constexpr int stripHeight = 40;  // the page's strip, in CSS pixels
constexpr int tabTop = 7;        // the strip's tabs (32 px) sit on its 1 px bottom border
constexpr int edgeGap = 8;       // between the window's edge or a handle and the nearest tab

int widthOf(GtkWidget* w) {
  if (!gtk_widget_get_visible(w)) return 0;
  int min = 0, nat = 0;
  gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
  return nat;
}

// The insets as a user style sheet: user-level !important declarations win over
// the page's own rules without touching them.
std::string insetCSS(int left, int right) {
  return "#tabs{padding-left:" + std::to_string(left) + "px!important;padding-right:" + std::to_string(right) +
         "px!important}";
}

void applyInsets(mainWindow& w) {
  titleBar& bar = w.bar;
  bar.pending = false;
  int left = widthOf(bar.start) + edgeGap, right = widthOf(bar.end) + edgeGap;
  if (left == bar.left && right == bar.right) return;
  bar.left = left;
  bar.right = right;
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(w.view);
  if (bar.sheet) {
    webkit_user_content_manager_remove_style_sheet(ucm, bar.sheet);
    webkit_user_style_sheet_unref(bar.sheet);
  }
  const char* onlyApp[] = {"lunvo://*/*", nullptr};
  bar.sheet = webkit_user_style_sheet_new(insetCSS(left, right).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_STYLE_LEVEL_USER, onlyApp, nullptr);
  webkit_user_content_manager_add_style_sheet(ucm, bar.sheet);
}

// Runs during the overlay's allocation: measuring is fine there, changing the
// page's style waits for the loop.
gboolean onPlace(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* at, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  // While a tab is in front the strip's view holds only the strip: the tab's view
  // covers the rest, and GTK would otherwise composite the hidden part under every
  // update of the tab (measured: a tenth of the UI process's CPU with a remote
  // screen). With no tab in front it fills the window.
  if (child == GTK_WIDGET(w.view)) {
    int width = gtk_widget_get_width(GTK_WIDGET(overlay)), height = gtk_widget_get_height(GTK_WIDGET(overlay));
    *at = GdkRectangle{0, 0, width, gtk_widget_get_visible(w.sessionArea) ? stripHeight : height};
    return TRUE;
  }
  // The tabs' views fill the window below the strip.
  if (child == w.sessionArea) {
    int width = gtk_widget_get_width(GTK_WIDGET(overlay)), height = gtk_widget_get_height(GTK_WIDGET(overlay));
    *at = GdkRectangle{0, stripHeight, width, height > stripHeight ? height - stripHeight : 0};
    return TRUE;
  }
  if (!w.bar.pending) {
    w.bar.pending = true;
    g_idle_add_once([](gpointer data) { applyInsets(*static_cast<mainWindow*>(data)); }, &w);
  }
  return FALSE;  // the default position (halign and valign) stands
}

void onControlsEmpty(GtkWindowControls* controls, GParamSpec*, gpointer handle) {
  gtk_widget_set_visible(GTK_WIDGET(handle), !gtk_window_controls_get_empty(controls));
}

// A window handle over one end of the strip: it drags the window, zooms it on a
// double-click and opens the window menu on a right-click, like a title bar.
GtkWidget* endOfStrip(titleBar& bar, GtkPackType side, GtkWidget* menuButton) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  // Centred on the tabs rather than on the whole strip, so the buttons line up with the tab labels.
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(box, tabTop);
  if (side == GTK_PACK_START) gtk_widget_set_margin_start(box, 6);
  else gtk_widget_set_margin_end(box, 6);
  if (menuButton) {
    bar.notice = gtk_label_new(nullptr);
    gtk_widget_add_css_class(bar.notice, "dim-label");
    gtk_widget_add_css_class(bar.notice, "caption");
    gtk_widget_set_visible(bar.notice, FALSE);
    gtk_box_append(GTK_BOX(box), bar.notice);
    gtk_box_append(GTK_BOX(box), menuButton);
  }
  GtkWidget* controls = gtk_window_controls_new(side);
  gtk_box_append(GTK_BOX(box), controls);

  GtkWidget* handle = gtk_window_handle_new();
  gtk_window_handle_set_child(GTK_WINDOW_HANDLE(handle), box);
  gtk_widget_add_css_class(handle, "lunvo-strip-end");
  gtk_widget_set_size_request(handle, -1, stripHeight);
  gtk_widget_set_halign(handle, side == GTK_PACK_START ? GTK_ALIGN_START : GTK_ALIGN_END);
  gtk_widget_set_valign(handle, GTK_ALIGN_START);
  if (!menuButton) {
    // Only the controls: no handle at all when the layout puts none at this end.
    g_signal_connect(controls, "notify::empty", G_CALLBACK(onControlsEmpty), handle);
    onControlsEmpty(GTK_WINDOW_CONTROLS(controls), nullptr, handle);
  }
  return handle;
}

GtkWidget* menuButton(GMenuModel* menu) {
  GtkWidget* b = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(b), "open-menu-symbolic");
  gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(b), menu);
  gtk_menu_button_set_primary(GTK_MENU_BUTTON(b), TRUE);
  gtk_widget_set_tooltip_text(b, _("Main Menu"));
  gtk_accessible_update_property(GTK_ACCESSIBLE(b), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Main Menu"), -1);
  gtk_menu_button_set_has_frame(GTK_MENU_BUTTON(b), FALSE);  // flat, as in a title bar
  // Tab and Ctrl+Tab belong to the session page: the button takes no keyboard focus
  // (F10 and the pointer still open it), so focus never leaves the web view for it.
  for (GtkWidget* c = gtk_widget_get_first_child(b); c; c = gtk_widget_get_next_sibling(c))
    if (GTK_IS_BUTTON(c)) gtk_widget_set_focusable(c, FALSE);
  gtk_widget_add_css_class(b, "lunvo-menu-button");
  return b;
}

}  // namespace

void setStripNotice(mainWindow& w, const char* text) {
  if (!w.bar.notice) return;
  gtk_label_set_text(GTK_LABEL(w.bar.notice), text);
  gtk_widget_set_visible(w.bar.notice, text[0] != '\0');
}

void installTitlebar(mainWindow& w) {
  w.bar.start = endOfStrip(w.bar, GTK_PACK_START, nullptr);
  w.bar.end = endOfStrip(w.bar, GTK_PACK_END, menuButton(w.menu));

  GtkWidget* overlay = gtk_overlay_new();
  // The overlay's own child only holds the smallest size of the window's content
  // (the window has no largest); the views lie over it where onPlace puts them.
  GtkWidget* least = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_size_request(least, 720, 480);
  gtk_overlay_set_child(GTK_OVERLAY(overlay), least);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(w.view));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w.sessionArea);
  g_signal_connect_swapped(w.sessionArea, "notify::visible", G_CALLBACK(gtk_widget_queue_allocate), overlay);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w.bar.start);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w.bar.end);
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(onPlace), &w);
  gtk_widget_add_css_class(overlay, "lunvo-content");
  gtk_window_set_child(w.win, overlay);

  // A title-bar widget that is never shown: GTK then decorates the window itself
  // (client-side), and the strip under the handles serves as the title bar.
  GtkWidget* none = gtk_label_new(nullptr);
  gtk_widget_set_visible(none, FALSE);
  gtk_window_set_titlebar(w.win, none);
  applyInsets(w);
}

}  // namespace lunvo::desktop
