// alert, confirm and prompt. Only the session page of the tab in front (the
// document of the tab's own frame, not a frame nested in it, not a tab behind)
// gets a dialog: the app's own, drawn over that tab's view and belonging to it.
// It hides when another tab comes forward and shows again with its tab; it goes,
// answered as dismissed, when its tab is closed or its web process ends; Escape
// cancels it. It names the session by its code (from the console's link, which no
// page writes), then the host name the page reported and the console's origin, so
// a host name cannot make it read as the app's own question. Cancel is the
// default. Every other frame's call returns at once as if dismissed (confirm no,
// prompt nothing), and leave-page questions let the page go. While a dialog
// waits on the technician, its page's script waits too: the stall judge does not
// count that time.
//
// WebKit does not say which frame a dialog comes from. A script in every frame's
// page world, run before the page's own, makes alert, confirm and prompt first
// raise an event in the frame's document; a script in a world of its own, which
// the page cannot reach, answers that event with the frame's place among the
// app page's frames (or -1 for a frame not directly inside it). The place
// arrives before the dialog (one web process per view, messages in order) and
// is taken by the dialog that follows. A page that calls the engine's dialog
// some other way arrives without a place and gets none. A tab's view holds one
// session frame, at place 0; only the view of the tab in front may show one.
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "core/i18n.hpp"
#include "core/responsiveness.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

constexpr const char* dialogWorld = "lunvo-dialogs";

constexpr const char* wrapScript = R"JS((() => {
  for (const kind of ['alert', 'confirm', 'prompt']) {
    const engine = window[kind];
    if (typeof engine !== 'function') continue;
    Object.defineProperty(window, kind, {
      value: function () {
        document.dispatchEvent(new Event('lunvo-dialog'));
        return Reflect.apply(engine, window, arguments);
      },
      writable: false, configurable: false, enumerable: true,
    });
  }
})();)JS";

constexpr const char* placeScript = R"JS((() => {
  document.addEventListener('lunvo-dialog', () => {
    let place = -1;
    if (window !== window.top && window.parent === window.top)
      for (let i = 0; i < window.top.frames.length; i++) if (window.top.frames[i] === window) place = i;
    window.webkit.messageHandlers.lunvoDialog.postMessage(place);
  }, true);
})();)JS";

void onPlace(WebKitUserContentManager*, JSCValue* message, gpointer data) {
  static_cast<tabView*>(data)->dialog.place = jsc_value_is_number(message) ? jsc_value_to_int32(message) : -1;
}

// Answered as if dismissed, with nothing shown.
void dismiss(WebKitScriptDialog* dialog) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
}

}  // namespace

// A dialog on screen, over its tab's view. It names its tab by id: the tab's
// record may be gone by the time the layer is torn down.
struct shownDialog {
  mainWindow& w;
  std::string tab;
  WebKitScriptDialog* dialog;
  GtkWidget* shade = nullptr;  // the layer over the view, holding the dialog
  GtkWidget* cancel = nullptr;
  GtkEntry* entry = nullptr;
  bool answered = false;
};

namespace {

tabView* tabOf(shownDialog* d) {
  auto it = d->w.tabs.find(d->tab);
  return it == d->w.tabs.end() ? nullptr : it->second;
}

// The page gets its answer and goes on; the layer goes unless it is already
// being torn down with its tab.
void finish(shownDialog* d, bool ok, bool tornDown = false) {
  if (d->answered) return;
  d->answered = true;
  auto type = webkit_script_dialog_get_dialog_type(d->dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(d->dialog, ok);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && ok && d->entry)
    webkit_script_dialog_prompt_set_text(d->dialog, gtk_editable_get_text(GTK_EDITABLE(d->entry)));
  webkit_script_dialog_close(d->dialog);
  webkit_script_dialog_unref(d->dialog);
  if (tabView* t = tabOf(d); t && t->dialog.open == d) {
    t->dialog.open = nullptr;
    gtk_widget_set_focusable(GTK_WIDGET(t->view), TRUE);
    t->dialog.closed = std::chrono::steady_clock::now();
    releaseProbes(t->recovery.probes);
  }
  if (tornDown) return;
  g_signal_handlers_disconnect_by_data(d->shade, d);
  gtk_overlay_remove_overlay(GTK_OVERLAY(gtk_widget_get_parent(d->shade)), d->shade);
  delete d;
}

void onOK(GtkButton*, gpointer data) { finish(static_cast<shownDialog*>(data), true); }
void onCancel(GtkButton*, gpointer data) { finish(static_cast<shownDialog*>(data), false); }
void onTornDown(GtkWidget*, gpointer data) {
  auto* d = static_cast<shownDialog*>(data);
  finish(d, false, true);
  delete d;
}

// The tab came forward (or the dialog opened): its dialog takes the keyboard,
// once the tab's own focus has been given to its view.
void focusSoon(shownDialog* d) {
  struct later {
    mainWindow* w;
    std::string tab;
  };
  g_idle_add_once([](gpointer data) {
    std::unique_ptr<later> l(static_cast<later*>(data));
    auto it = l->w->tabs.find(l->tab);
    shownDialog* open = it == l->w->tabs.end() ? nullptr : it->second->dialog.open;
    if (open && gtk_widget_get_mapped(open->cancel)) gtk_widget_grab_focus(open->cancel);
  }, new later{&d->w, d->tab});
}

void onShadeMapped(GtkWidget*, gpointer data) { focusSoon(static_cast<shownDialog*>(data)); }

// Keys in the tab's area while a dialog is open: Escape cancels it, and none
// reaches the page, whose script waits for the answer.
gboolean onAreaKey(GtkEventControllerKey*, guint key, guint, GdkModifierType, gpointer data) {
  auto& t = *static_cast<tabView*>(data);
  shownDialog* d = t.dialog.open;
  if (!d) return FALSE;
  if (key == GDK_KEY_Escape) {
    finish(d, false);
    return TRUE;
  }
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(d->w.win));
  if (focus && gtk_widget_is_ancestor(focus, d->shade)) return FALSE;
  gtk_widget_grab_focus(d->cancel);
  return TRUE;
}

GtkWidget* label(const std::string& text, const char* css, bool wrap) {
  GtkWidget* l = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  gtk_label_set_wrap(GTK_LABEL(l), wrap);
  gtk_label_set_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(l), 60);
  gtk_label_set_selectable(GTK_LABEL(l), FALSE);
  if (!wrap) gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
  if (css) gtk_widget_add_css_class(l, css);
  return l;
}

void styleOnce() {
  static bool done = false;
  if (std::exchange(done, true)) return;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  ".lunvo-dialog-shade { background-color: rgba(0, 0, 0, 0.55); }"
                                  ".lunvo-dialog { background-color: #262a30; color: #e8e8e8; border-radius: 10px;"
                                  " border: 1px solid #4a505a; padding: 18px; }",
                                  -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// Who asks: the session's code first, then the host name the page reported (as a
// quoted value, plain text) and the console's origin.
std::string asker(const tabView& t) { return fill(_("Session %s asks"), {t.code}); }
std::string whence(const std::string& name, const tabView& t, const std::string& origin) {
  // TRANSLATORS: %s is the host name the session page reported; "page from" and the console's address follow.
  std::string host = name.empty() || name == t.code ? std::string() : fill(_("Remote host \u201c%s\u201d \u00b7 "), {name});
  return host + fill(_("page from %s"), {origin});
}

// The dialog over the tab's view: who asks, the page's text, an entry for
// prompt, Cancel (the default, focused) and OK.
void show(tabView& t, WebKitScriptDialog* dialog) {
  mainWindow& w = *t.w;
  styleOnce();
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  auto* d = new shownDialog{w, t.id, webkit_script_dialog_ref(dialog)};
  t.dialog.open = d;
  holdProbes(t.recovery.probes, probeClock::now());
  // The view under it takes no keyboard meanwhile (its tab brought forward, a
  // focus asked for the session page): the keys are the dialog's.
  gtk_widget_set_focusable(GTK_WIDGET(t.view), FALSE);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_widget_add_css_class(box, "lunvo-dialog");
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(box, 380, -1);
  gtk_box_append(GTK_BOX(box), label(asker(t), "title-4", false));
  gtk_box_append(GTK_BOX(box), label(whence(w.dialog.name, t, w.dialog.origin), "dim-label", false));
  gtk_box_append(GTK_BOX(box), label(validUTF8(webkit_script_dialog_get_message(dialog)), nullptr, true));
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    d->entry = GTK_ENTRY(gtk_entry_new());
    const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_editable_set_text(GTK_EDITABLE(d->entry), text ? text : "");
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(d->entry));
  }
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  d->cancel = gtk_button_new_with_label(type == WEBKIT_SCRIPT_DIALOG_ALERT ? _("Close") : _("Cancel"));
  g_signal_connect(d->cancel, "clicked", G_CALLBACK(onCancel), d);
  gtk_box_append(GTK_BOX(buttons), d->cancel);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    GtkWidget* ok = gtk_button_new_with_label(_("OK"));
    g_signal_connect(ok, "clicked", G_CALLBACK(onOK), d);
    gtk_box_append(GTK_BOX(buttons), ok);
  }
  gtk_box_append(GTK_BOX(box), buttons);

  // The shade over the whole view takes its presses: the page waits for the answer.
  d->shade = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(d->shade, "lunvo-dialog-shade");
  gtk_widget_set_hexpand(d->shade, TRUE);
  gtk_widget_set_vexpand(d->shade, TRUE);
  gtk_widget_set_halign(d->shade, GTK_ALIGN_FILL);
  gtk_widget_set_valign(d->shade, GTK_ALIGN_FILL);
  gtk_box_append(GTK_BOX(d->shade), box);
  gtk_widget_set_vexpand(box, TRUE);
  g_signal_connect(d->shade, "map", G_CALLBACK(onShadeMapped), d);
  g_signal_connect(d->shade, "destroy", G_CALLBACK(onTornDown), d);
  gtk_overlay_add_overlay(GTK_OVERLAY(t.area), d->shade);
  focusSoon(d);
}

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& t = *static_cast<tabView*>(data);
  mainWindow& w = *t.w;
  int place = std::exchange(t.dialog.place, -1);
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  bool ownDialog = type == WEBKIT_SCRIPT_DIALOG_ALERT || type == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
                   type == WEBKIT_SCRIPT_DIALOG_PROMPT;
  // A page that opens a dialog as soon as the last one closed would keep the
  // technician from ever reaching the session: a second's pause between them.
  bool spaced = std::chrono::steady_clock::now() - t.dialog.closed >= std::chrono::seconds(1);
  bool front = t.area && t.id == w.front && place == 0;
  if (ownDialog && front && !t.dialog.open && spaced) show(t, dialog);
  else dismiss(dialog);
  return TRUE;
}

// The tab's web process ended: its page no longer waits for an answer.
void endDialog(tabView& t) {
  if (t.dialog.open) finish(t.dialog.open, false);
}

}  // namespace

void focusDialog(tabView& t) {
  if (t.dialog.open) focusSoon(t.dialog.open);
}

void frontSession(mainWindow& w, const std::string& name, const std::string& origin) {
  dialogs& st = w.dialog;
  st.name = name;
  st.origin = origin;
}

GtkWidget* dialogArea(tabView& t) {
  GtkWidget* area = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(area), GTK_WIDGET(t.view));
  GtkEventController* keys = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(onAreaKey), &t);
  gtk_widget_add_controller(area, keys);
  return area;
}

void guardScriptDialogs(tabView& t) {
  g_signal_connect(t.view, "script-dialog", G_CALLBACK(onScriptDialog), &t);
  t.page.onGone.push_back([&t](WebKitWebProcessTerminationReason) { endDialog(t); });
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(t.view);
  g_signal_connect(ucm, "script-message-received::lunvoDialog", G_CALLBACK(onPlace), &t);
  webkit_user_content_manager_register_script_message_handler(ucm, "lunvoDialog", dialogWorld);
  WebKitUserScript* wrap = webkit_user_script_new(wrapScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* place = webkit_user_script_new_for_world(placeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                             dialogWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, place);
  webkit_user_content_manager_add_script(ucm, wrap);
  webkit_user_script_unref(wrap);
  webkit_user_script_unref(place);
}

}  // namespace lunvo::desktop
