#pragma once
// A new version installed over the running app by the package manager.
#include <gio/gio.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/update/replaced.hpp"

namespace lunvo::desktop {

struct mainWindow;

// What is watched, and whether a new version was found on disk.
struct replacedWatch {
  std::string exe;      // the executable to restart into
  std::string library;  // the engine's library as the loader found it
  std::vector<watchedFile> files;
  guint settle = 0;
  std::atomic<bool> onDisk{false};  // `updated` holds a version found on disk
  std::atomic<bool> engine{false};  // the web engine was among the files replaced
  std::vector<std::string> held;    // main thread: session links kept for the new start
};

// Watches the app's executable (outside an app bundle, whose updates the
// self-update installs) and the web engine's library and helper programs with
// GLib file monitors. When one is replaced on disk the new version goes into
// `updated`, and the restart that the page asks for once no session is open
// starts the new executable. Sets the shell's relaunch; call on the main thread
// once the application is registered.
void restartWhenReplaced(mainWindow& w);

// Once the web engine has been replaced on disk, a new web process would run the
// new engine's helpers against the old engine in this process. A link that needs
// one (a new tab, or a tab whose process has ended) is then kept for the new start,
// which opens it: true, logged, and the technician told once. False otherwise.
bool holdForNewStart(mainWindow& w, const std::string& link);

// Launch links sent to the running app over the bus (GApplication's Open).
enum class handOver { sent, notLinks, noApp, failed };
handOver offerLinks(GDBusConnection* bus, int argc, char** argv, std::string& why);

// A second start with launch links, once another instance owns the app's name:
// sends the links to it and waits for the answer. During a restart the name can
// be released between this start's registration and its links; the links are then
// not lost: the program starts again from the top (and becomes the app, or finds
// the new one). Returns only when the arguments are not links alone, for GLib to
// pass on as usual.
void sendLinksToPrimary(GApplication* app, int argc, char** argv);

}  // namespace lunvo::desktop
