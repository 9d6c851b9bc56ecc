// The GTK implementations of the core's desktop operations. Every operation may be
// called from any thread: window, clipboard and notification work is carried out on
// the main thread and the caller waits for it there.
#include <memory>

#include "desktop/desktop.hpp"

namespace lunvo::desktop {

std::string validUTF8(const std::string& text) {
  // g_utf8_make_valid stops at a NUL byte; the text after one is dropped.
  char* v = g_utf8_make_valid(text.c_str(), -1);
  std::string out(v);
  g_free(v);
  return out;
}

void attachBackend(mainWindow& w) {
  shell& s = w.s;
  s.app = std::make_shared<application>(application{
      .clipboardText = clipboardText,
      .setClipboardText = setClipboardText,
      .openURL = [pages = browserGate()](const std::string& url) { pages(url); },
      .openConsole = browserGate(),
      .quit = [&w] {
        runOnMainAndWait([&w] {
          if (w.app) g_application_quit(G_APPLICATION(w.app));
        });
      },
  });
  s.win = std::make_shared<window>(window{
      .setTitle = [&w](const std::string& text) {
        runOnMainAndWait([&w, t = validUTF8(text)] {
          if (w.win) gtk_window_set_title(w.win, t.c_str());
        });
      },
      .toggleZoom = [&w] {
        runOnMainAndWait([&w] {
          if (!w.win) return;
          if (gtk_window_is_maximized(w.win)) gtk_window_unmaximize(w.win);
          else gtk_window_maximize(w.win);
        });
      },
      .show = [&w] {
        runOnMainAndWait([&w] {
          if (w.win) gtk_widget_set_visible(GTK_WIDGET(w.win), TRUE);
        });
      },
      .focus = [&w] {
        runOnMainAndWait([&w] {
          // Raises, de-iconifies and asks for the keyboard focus.
          if (w.win) gtk_window_present(w.win);
        });
      },
      .evaluate = [&w](const std::string& script) {
        runOnMainAndWait([&w, script] { runInPage(w, script); });
      },
      // The frame's place is the strip's page's, which holds no session frame in the app.
      .setFront = [&w](int, const std::string& name) {
        runOnMainAndWait([&w, name = validUTF8(name), origin = validUTF8(w.s.cfg.console)] {
          frontSession(w, name, origin);
        });
      },
  });
  s.notes = std::make_shared<notifier>(notifications(w));
}

}  // namespace lunvo::desktop
