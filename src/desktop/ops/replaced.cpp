// Noticing the app or its engine replaced on disk, and restarting into the new
// executable: GLib file monitors and the D-Bus name; the decisions are the core's
// (core/update/replaced.hpp).
#include "desktop/ops/replaced.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "core/log.hpp"
#include "core/update/bundle.hpp"
#include "core/update/replaced.hpp"
#include "core/update/tools.hpp"
#include "desktop/desktop.hpp"
#include "desktop/glib/workers.hpp"

namespace lunvo::desktop {

namespace {

namespace fs = std::filesystem;

// How long the files must stay quiet before they are looked at: a package upgrade
// replaces many files within a moment.
constexpr guint settleMs = 1000;
// How long the restart waits for the bus and for links on their way.
constexpr auto handOverLimit = std::chrono::seconds(5);

// `as`: where the identity it has now is read, when not the path itself.
void add(std::vector<watchedFile>& files, const std::string& path, bool engine, const std::string& as = "") {
  for (const auto& f : files)
    if (f.path == path) return;
  if (fileIdentity id = identityOf(as.empty() ? path : as); id.exists) files.push_back({path, engine, id});
}

// The engine the app runs on, found where the loader found it: its library (the
// name the loader used and the file it names) and the helper programs beside it.
void addEngine(replacedWatch& w) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&webkit_web_view_new), &info) || !info.dli_fname) return;
  w.library = info.dli_fname;
  add(w.files, w.library, true);
  std::error_code ec;
  fs::path real = fs::canonical(w.library, ec);
  if (ec) return;
  add(w.files, real.string(), true);
  for (const auto& e : fs::directory_iterator(real.parent_path() / "webkitgtk-6.0", ec))
    if (e.is_regular_file(ec)) add(w.files, e.path().string(), true);
}

// Runs on a worker.
void check(mainWindow& w) {
  replacedWatch& r = w.replaced;
  std::vector<watchedFile> replaced = replacedFiles(r.files);
  if (replaced.empty()) return;
  bool app = std::any_of(replaced.begin(), replaced.end(), [](const watchedFile& f) { return !f.engine; });
  if (std::any_of(replaced.begin(), replaced.end(), [](const watchedFile& f) { return f.engine; })) r.engine = true;
  std::string version = app ? embeddedVersion(r.exe) : engineVersion(r.library);
  if (version.empty()) version = "an unknown version";
  if (noteReplaced(w.s, version)) r.onDisk = true;
}

void onChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  if (w.replaced.engine) return;  // nothing more to learn: an app replaced may be followed by its engine
  onWorkerWhenSettled(w.work, w.replaced.settle, settleMs, [&w] { check(w); });
}

// The app's name on the session bus: given up so that a start from now on becomes
// the app itself (the new one hands its links over to it), and every link sent to
// this process before has arrived once the answer is here.
bool nameCall(mainWindow& w, const char* method) {
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(w.app));
  if (!bus) return false;
  GError* err = nullptr;
  GVariant* args = std::string_view(method) == "ReleaseName" ? g_variant_new("(s)", appID)
                                                               : g_variant_new("(su)", appID, 4u /* DO_NOT_QUEUE */);
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            method, args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                            int(std::chrono::milliseconds(handOverLimit).count()), nullptr, &err);
  if (!r) {
    logError(std::string("update: ") + method + ": " + (err ? err->message : "no answer"));
    g_clear_error(&err);
    return false;
  }
  g_variant_unref(r);
  return true;
}

void showWindow(mainWindow& w, bool shown) {
  runOnMainAndWait([&w, shown] {
    if (w.win) gtk_widget_set_visible(GTK_WIDGET(w.win), shown);
  });
}

// Runs on a task of its own (the route's). The window goes at once; the new start
// waits for this process to end.
void restartIntoNew(mainWindow& w) {
  shell& s = w.s;
  if (!beginRestart(s)) return;
  showWindow(w, false);
  nameCall(w, "ReleaseName");
  runOnMainAndWait([] {});  // the link calls that came before the answer have run
  if (!waitForLinks(w.work, handOverLimit)) logWarning("update: a launch link is still on its way; restarting without it");
  std::vector<std::string> links;
  runOnMainAndWait([&w, &links] { links = std::exchange(w.replaced.held, {}); });
  for (auto& l : takeHandover(s)) links.push_back(std::move(l));
  std::string cmd = restartCommand(w.replaced.exe, startupDirectory(), long(getpid()), links);
  if (result<> f = startDetached(cmd, restartEnvironment(startupEnvironment())); !f) {
    logError("update: " + f.error().message);
    abandonRestart(s, std::move(links));
    nameCall(w, "RequestName");
    showWindow(w, true);
    s.win->evaluate(pollNowScript);
    return;
  }
  s.app->quit();
}

}  // namespace

void restartWhenReplaced(mainWindow& w) {
  replacedWatch& r = w.replaced;
  r.exe = runningExecutable();
  // In an app bundle the self-update installs new versions and restarts itself.
  if (!r.exe.empty() && !bundlePath()) add(r.files, r.exe, false, "/proc/self/exe");  // the file running
  addEngine(r);
  for (const auto& f : r.files) {
    GFile* file = g_file_new_for_path(f.path.c_str());
    GError* err = nullptr;
    GFileMonitor* m = g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &err);
    g_object_unref(file);
    if (!m) {
      logError("update: cannot watch " + f.path + ": " + (err ? err->message : "unknown error"));
      g_clear_error(&err);
      continue;
    }
    g_signal_connect(m, "changed", G_CALLBACK(onChanged), &w);  // kept for the process
  }
  w.s.relaunch = [&w] {
    if (w.replaced.onDisk) restartIntoNew(w);
    else relaunch(w.s);
  };
}

bool holdForNewStart(mainWindow& w, const std::string& link) {
  replacedWatch& r = w.replaced;
  if (!r.engine) return false;
  if (r.held.empty())
    notifyNow(w.s, _("Lunvo Remote was updated"),
              _("New sessions open once the open ones are closed and Lunvo Remote has restarted into its update."));
  r.held.push_back(link);
  logNotice("session link kept for the restart: the web engine was replaced on disk");
  return true;
}

handOver offerLinks(GDBusConnection* bus, int argc, char** argv, std::string& why) {
  if (argc < 2) return handOver::notLinks;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-') return handOver::notLinks;  // options are GLib's
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (int i = 1; i < argc; ++i) {
    GFile* f = g_file_new_for_commandline_arg(argv[i]);
    char* uri = g_file_get_uri(f);
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    g_object_unref(f);
  }
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
  for (const char* token : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"})
    if (const char* v = g_getenv(token))
      g_variant_builder_add(&platform, "{sv}", std::string_view(token) == "DESKTOP_STARTUP_ID" ? "desktop-startup-id" : "activation-token",
                            g_variant_new_string(v));
  std::string object = "/";  // where GApplication puts it: the id with / for .
  object += appID;
  std::replace(object.begin(), object.end(), '.', '/');
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, appID, object.c_str(), "org.gtk.Application", "Open",
                                            g_variant_new("(ass@a{sv})", &uris, "", g_variant_builder_end(&platform)),
                                            nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, &err);
  if (r) {
    g_variant_unref(r);
    return handOver::sent;
  }
  bool gone = g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
              g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
  why = err ? err->message : "no answer";
  g_clear_error(&err);
  return gone ? handOver::noApp : handOver::failed;
}

void sendLinksToPrimary(GApplication* app, int argc, char** argv) {
  std::string why;
  handOver h = offerLinks(g_application_get_dbus_connection(app), argc, argv, why);
  if (h == handOver::notLinks) return;
  if (h == handOver::sent) {
    std::fflush(stderr);
    _exit(0);
  }
  logError("cannot hand the link to the running app: " + why);
  if (h == handOver::failed) _exit(1);
  // The app is between its old and its new start: start again.
  execv("/proc/self/exe", argv);
  logError(std::string("cannot start again: ") + std::strerror(errno));
  _exit(1);
}

}  // namespace lunvo::desktop
