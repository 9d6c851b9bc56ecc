// alert, confirm and prompt. Only the session page of the tab in front (the
// document of the tab's own frame, not a frame nested in it, not a tab behind)
// gets a dialog: the app's own, naming the session by its host name and the
// console's origin, with Cancel as the default. Every other frame's call
// returns at once as if dismissed (confirm no, prompt nothing), and leave-page
// questions let the page go.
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
#include <string>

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
  static_cast<tabView*>(data)->dialogPlace = jsc_value_is_number(message) ? jsc_value_to_int32(message) : -1;
}

// Answered as if dismissed, with nothing shown.
void dismiss(WebKitScriptDialog* dialog) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
}

struct shown {
  dialogs& st;
  WebKitScriptDialog* dialog;
  GtkWindow* window;
  GtkEntry* entry = nullptr;
  bool answered = false;
};

void finish(shown* d, bool ok) {
  if (d->answered) return;
  d->answered = true;
  auto type = webkit_script_dialog_get_dialog_type(d->dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) webkit_script_dialog_confirm_set_confirmed(d->dialog, ok);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && ok && d->entry)
    webkit_script_dialog_prompt_set_text(d->dialog, gtk_editable_get_text(GTK_EDITABLE(d->entry)));
  webkit_script_dialog_close(d->dialog);
  webkit_script_dialog_unref(d->dialog);
  d->st.showing = false;
  d->st.shownEnd = std::chrono::steady_clock::now();
  gtk_window_destroy(d->window);
  delete d;
}

void onOK(GtkButton*, gpointer data) { finish(static_cast<shown*>(data), true); }
void onCancel(GtkButton*, gpointer data) { finish(static_cast<shown*>(data), false); }
gboolean onCloseRequest(GtkWindow*, gpointer data) {
  finish(static_cast<shown*>(data), false);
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

// The app's dialog for the session in front: who asks (host name and console
// origin, as plain labels: no markup from a page), the page's text, an entry for
// prompt, Cancel (the default, focused) and OK.
void show(mainWindow& w, WebKitScriptDialog* dialog) {
  dialogs& st = w.dialog;
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  auto* d = new shown{st, webkit_script_dialog_ref(dialog), GTK_WINDOW(gtk_window_new())};
  st.showing = true;
  std::string who = (st.name.empty() ? std::string("A session") : st.name) + " asks";
  gtk_window_set_title(d->window, who.c_str());
  gtk_window_set_modal(d->window, TRUE);
  gtk_window_set_resizable(d->window, FALSE);
  gtk_window_set_hide_on_close(d->window, FALSE);
  gtk_window_set_transient_for(d->window, w.win);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  for (auto side : {&gtk_widget_set_margin_top, &gtk_widget_set_margin_bottom, &gtk_widget_set_margin_start,
                    &gtk_widget_set_margin_end})
    (*side)(box, 18);
  gtk_box_append(GTK_BOX(box), label(who, "title-4", false));
  gtk_box_append(GTK_BOX(box), label("Session page from " + st.origin, "dim-label", false));
  gtk_box_append(GTK_BOX(box), label(validUTF8(webkit_script_dialog_get_message(dialog)), nullptr, true));
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    d->entry = GTK_ENTRY(gtk_entry_new());
    const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_editable_set_text(GTK_EDITABLE(d->entry), text ? text : "");
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(d->entry));
  }
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  GtkWidget* cancel = gtk_button_new_with_label("Cancel");
  g_signal_connect(cancel, "clicked", G_CALLBACK(onCancel), d);
  gtk_box_append(GTK_BOX(buttons), cancel);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) {
    GtkWidget* ok = gtk_button_new_with_label("OK");
    g_signal_connect(ok, "clicked", G_CALLBACK(onOK), d);
    gtk_box_append(GTK_BOX(buttons), ok);
  } else {
    gtk_button_set_label(GTK_BUTTON(cancel), "Close");
  }
  gtk_box_append(GTK_BOX(box), buttons);
  gtk_window_set_child(d->window, box);
  gtk_window_set_default_widget(d->window, cancel);
  g_signal_connect(d->window, "close-request", G_CALLBACK(onCloseRequest), d);
  gtk_window_present(d->window);
  gtk_widget_grab_focus(cancel);
}

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto& t = *static_cast<tabView*>(data);
  mainWindow& w = *t.w;
  dialogs& st = w.dialog;
  int place = std::exchange(t.dialogPlace, -1);
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  bool ownDialog = type == WEBKIT_SCRIPT_DIALOG_ALERT || type == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
                   type == WEBKIT_SCRIPT_DIALOG_PROMPT;
  // A page that opens a dialog as soon as the last one closed would keep the
  // technician from ever reaching the window: a second's pause between them.
  bool spaced = std::chrono::steady_clock::now() - st.shownEnd >= std::chrono::seconds(1);
  bool front = !t.id.empty() && t.id == w.front && place == 0;
  if (ownDialog && front && !st.showing && spaced) show(w, dialog);
  else dismiss(dialog);
  return TRUE;
}

}  // namespace

void frontSession(mainWindow& w, const std::string& name, const std::string& origin) {
  dialogs& st = w.dialog;
  st.name = name;
  st.origin = origin;
}

void guardScriptDialogs(tabView& t) {
  g_signal_connect(t.view, "script-dialog", G_CALLBACK(onScriptDialog), &t);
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
