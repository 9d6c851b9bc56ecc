#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lunvo {

// Values fixed when the program is built.
struct settings {
  std::string console;  // https origin of the web console, no path, no trailing slash
  std::string version;  // e.g. "V1.0.4"
  std::string team;     // expected code-signing team identifier
};

// The build's own settings (CMake cache variables).
settings buildSettings();

// Desktop operations, one small record per handle of the shell record. The GTK
// backend fills them for the real app; tests and the harness fill them with
// recorders. Every operation may be called from any thread and returns once the
// desktop has carried it out. An operation nobody filled in does nothing, so
// callers never test for one.
using textOp = std::function<void(const std::string&)>;

struct application {
  std::function<std::string()> clipboardText = [] { return std::string(); };  // "" when it holds no text
  textOp setClipboardText = [](const std::string&) {};
  // The default browser, for what a page asks; does not wait for it.
  textOp openURL = [](const std::string&) {};
  // The default browser for the technician's own ask (the console, from the menu or
  // the page's button), apart from the pages' asks so that theirs never take its
  // turn. False when the launch was dropped (one was started less than a second ago).
  std::function<bool(const std::string&)> openConsole = [](const std::string&) { return true; };
  std::function<void()> quit = [] {};
};

struct window {
  textOp setTitle = [](const std::string&) {};
  std::function<void()> toggleZoom = [] {};
  std::function<void()> show = [] {};
  std::function<void()> focus = [] {};
  // Runs script in the top-level page; held until the page has loaded.
  textOp evaluate = [](const std::string&) {};
  // The tab in front: the index of its frame among the page's frames (-1 for
  // none) and its name. That frame's own script dialogs are shown, naming it.
  std::function<void(int frame, const std::string& name)> setFront = [](int, const std::string&) {};
};

struct notifier {
  // `tab`: the page's opaque id of the tab the notification is about, handed back
  // to the page when the notification is clicked; "" for the app's own.
  // `folder`: a click shows the download folder instead.
  std::function<void(const std::string& id, const std::string& title, const std::string& body,
                     const std::string& tab, bool folder)>
      send = [](const std::string&, const std::string&, const std::string&, const std::string&, bool) {};
};

// The one process-wide state record.
struct shell {
  std::mutex mu;                    // guards opens, updated and restarting, nothing else
  std::vector<std::string> opens;   // accepted session links not yet handed to the page
  // Written once before running, then only read; until then records whose
  // operations do nothing (no window to show, no clipboard to read).
  std::shared_ptr<application> app = std::make_shared<application>();
  std::shared_ptr<window> win = std::make_shared<window>();
  std::shared_ptr<notifier> notes = std::make_shared<notifier>();
  std::atomic<long long> lastNote{-1};  // the time of day of the last notification's id
  std::string updated;              // version installed in the background, "" until then
  // The restart into a replaced executable has begun: links stay in opens for the
  // new start instead of going to the page.
  bool restarting = false;
  std::string downloads;            // the desktop's download folder; "" means $HOME/Downloads
  settings cfg;
  // Restart into an installed update; set by the update module at start-up.
  std::function<void()> relaunch;
};

}  // namespace lunvo
