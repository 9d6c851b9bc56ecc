#pragma once
// A recording stand-in for the desktop operations of the shell record.
#include <mutex>
#include <string>
#include <vector>

#include "core/shell.hpp"

namespace lunvo::test {

struct recorder {
  std::mutex m;
  std::vector<std::string> ops;  // "op:arg|arg" in call order
  std::string clipboard;
  bool consoleOpens = true;  // what openConsole answers: false as if its gate dropped the launch

  void add(std::string op) {
    std::lock_guard l(m);
    ops.push_back(std::move(op));
  }
  std::vector<std::string> taken() {
    std::lock_guard l(m);
    return std::exchange(ops, {});
  }

  // Fills every handle of `s` with operations that record into this recorder.
  void attach(shell& s) {
    s.app = std::make_shared<application>(application{
        .clipboardText = [this] { std::lock_guard l(m); return clipboard; },
        .setClipboardText = [this](const std::string& t) { { std::lock_guard l(m); clipboard = t; } add("clipboard.set:" + t); },
        .openURL = [this](const std::string& u) { add("browser:" + u); },
        .openConsole = [this](const std::string& u) {
          if (!consoleOpens) return false;
          add("browser:" + u);
          return true;
        },
        .quit = [this] { add("quit"); },
    });
    s.win = std::make_shared<window>(window{
        .setTitle = [this](const std::string& t) { add("title:" + t); },
        .toggleZoom = [this] { add("zoom"); },
        .show = [this] { add("show"); },
        .focus = [this] { add("focus"); },
        .evaluate = [this](const std::string& js) { add("evaluate:" + js); },
    });
    s.notes = std::make_shared<notifier>(notifier{
        .send = [this](const std::string& id, const std::string& t, const std::string& b, const std::string& tab,
                       bool folder) {
          add("notify:" + id + "|" + t + "|" + b + (tab.empty() ? "" : "|tab:" + tab) + (folder ? "|folder" : ""));
        },
    });
  }
};

}  // namespace lunvo::test
