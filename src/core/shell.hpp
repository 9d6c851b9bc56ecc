#pragma once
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
// desktop has carried it out.
struct application {
  std::function<std::string()> clipboardText;  // "" when the clipboard holds no text
  std::function<void(const std::string&)> setClipboardText;
  std::function<void(const std::string&)> openURL;  // default browser; does not wait for it
  std::function<void()> quit;
};

struct window {
  std::function<void(const std::string&)> setTitle;
  std::function<void()> toggleZoom;
  std::function<void()> show;
  std::function<void()> focus;
  // Runs script in the top-level page; held until the page has loaded.
  std::function<void(const std::string&)> evaluate;
};

struct notifier {
  std::function<void(const std::string& id, const std::string& title, const std::string& body)> send;
};

// The one process-wide state record.
struct shell {
  std::mutex mu;                    // guards opens and updated, nothing else
  std::vector<std::string> opens;   // accepted session links not yet handed to the page
  std::shared_ptr<application> app; // written once before running, then only read
  std::shared_ptr<window> win;
  std::shared_ptr<notifier> notes;
  std::string updated;              // version installed in the background, "" until then
  std::string downloads;            // the desktop's download folder; "" means $HOME/Downloads
  settings cfg;
  // Restart into an installed update; set by the update module at start-up.
  std::function<void()> relaunch;
};

}  // namespace lunvo
