// lunvo-remote: start-up of the desktop app. Builds the shell record and the route
// table, registers the application on the session bus (a second start hands its
// launch link to the running one), sets the menu, opens the window on the app's
// own page and runs the GTK main loop until the application quits.
#include <unistd.h>

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "core/leftovers.hpp"
#include "core/links.hpp"
#include "core/log.hpp"
#include "core/saves.hpp"
#include "core/update/update.hpp"
#include "desktop/desktop.hpp"
#include "desktop/glib/journal.hpp"
#include "desktop/glib/proxy.hpp"
#include "desktop/window/render.hpp"
#include "desktop/ops/replaced.hpp"
#include "desktop/glib/workers.hpp"
#include "desktop/variant.hpp"

using namespace lunvo;
using namespace lunvo::desktop;

namespace {

void onStartup(GApplication*, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  // Dark whatever the desktop's own preference.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = std::string("window.lunvo-main { background-color: ") + backgroundColour + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_window_set_default_icon_name(appID);

  w.rendering = chooseRendering();  // before the first window is realised
  guardCaretKey();
  w.context = makeWebContext(w);
  installMenu(w, w.app);
  installNotificationClick(w);
  createWindow(w);
  gtk_window_present(w.win);
  // The benchmark build tells when the page's first load has finished.
  w.spare.markReady = programVariant().markPageLoad;
  if (programVariant().markPageLoad)
    w.strip.page.onFirstLoaded.push_back([] { std::fprintf(stderr, "bench: page loaded\n"); });
}

void onActivate(GApplication*, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  if (w.win) gtk_window_present(w.win);
}

// Every launch link the desktop delivers goes to open on a worker; anything
// that is not a link of the app's scheme is dropped there. A tab's view starts
// at once if none is ready, while the strip's page takes the link.
void onOpen(GApplication*, GFile** files, int count, const char*, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  if (count > 0) spareNow(w);
  for (int i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    deliverLink(w.work, w.s, uri ? uri : "");
    g_free(uri);
  }
}

}  // namespace

int main(int argc, char** argv) {
  logToJournalUnlessTerminal(true);  // before anything logs
  noteStartup(argc > 0 ? argv[0] : "");  // the executable and the working directory, for the update
  startTranslations();
  // The main context belongs to this thread from the start, before any other
  // thread (WebKit's included) could take it.
  markMainThread();

  shell s;
  s.cfg = buildSettings();
  // A test or benchmark build: its console on loopback, the update test's old and new versions.
  if (!programVariant().console.empty()) s.cfg.console = programVariant().console;
  if (!programVariant().version.empty()) s.cfg.version = programVariant().version;
  s.downloads = userDownloads();
  routeTable routes = buildRoutes(s);
  // The window object, for the process: everything the desktop layer keeps.
  mainWindow w{.s = s, .routes = routes};
  startWorkers(w.work);
  attachBackend(w);  // the shell's desktop operations: records that reach GTK once it runs

  GtkApplication* app = gtk_application_new(appID, G_APPLICATION_HANDLES_OPEN);
  w.app = app;
  g_set_application_name(appName);
  g_signal_connect(app, "startup", G_CALLBACK(onStartup), &w);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), &w);
  g_signal_connect(app, "open", G_CALLBACK(onOpen), &w);

  // Without a session bus (uniqueness, notifications) or a display the
  // application cannot run: one log line and exit status 1. GApplication itself
  // would carry on without a bus, as a lone instance that cannot notify.
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    logError(std::string("notifications: cannot reach the session bus: ") + (err ? err->message : "unknown error"));
    return 1;
  }
  // The shared connection stays referenced for the process; GApplication uses it.
  // A second start with links hands them to the running app before anything else:
  // GTK's start-up would cost the link as long again. Without a running app the
  // start goes on (and, should another start become the app meanwhile, hands
  // them over once registered).
  std::string why;
  if (handOver h = offerLinks(bus, argc, argv, why); h == handOver::sent) {
    std::fflush(stderr);
    _exit(0);
  } else if (h == handOver::failed) {
    logError("cannot hand the link to the running app: " + why);
    return 1;
  }
  if (!gtk_init_check()) {
    logError("cannot open the display");
    return 1;
  }
  if (!g_application_register(G_APPLICATION(app), nullptr, &err)) {
    logError(err ? err->message : "cannot register the application");
    return 1;
  }

  if (!g_application_get_is_remote(G_APPLICATION(app))) {
    // Partial files are noted while they exist; what an abrupt end of an earlier
    // run left in Downloads goes before anything new is written.
    char* notes = g_build_filename(g_get_user_state_dir(), "lunvo-remote", "unfinished", nullptr);
    setLeftoverNotes(notes);
    g_free(notes);
    if (int n = removeLeftovers()) logNotice("start: removed " + std::to_string(n) + " unfinished file(s) an earlier run left");
    restartWhenReplaced(w);  // sets s.relaunch
    // The release check and the download take the web views' proxies.
    std::thread([&s] { updateLoop(s, client{.proxies = desktopProxies}); }).detach();
    // Notification permission: the freedesktop service has no such request, so
    // there is nothing to ask for.
  } else {
    sendLinksToPrimary(G_APPLICATION(app), argc, argv);  // returns when they are not links
  }

  // SIGTERM and SIGINT quit as the Quit action does, so that the cleaning below runs.
  for (int sig : {SIGTERM, SIGINT})
    g_unix_signal_add(sig, [](gpointer a) -> gboolean {
      g_application_quit(G_APPLICATION(a));
      return G_SOURCE_CONTINUE;
    }, app);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  // However the app ends (Quit, the window closed, a signal), no partial file stays.
  if (int n = abandonSaves()) logNotice("quit: cancelled " + std::to_string(n) + " unfinished save(s)");
  // Background tasks are abandoned where they stand: leave without running
  // destructors that they might still reach.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
