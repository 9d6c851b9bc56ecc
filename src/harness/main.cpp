// lunvo-remote-harness: the local API over HTTP on loopback, for tests.
// Desktop operations are written as JSON lines on standard output; launch links
// are read from standard input, one a line.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "core/links.hpp"
#include "core/log.hpp"
#include "core/routes.hpp"
#include "core/shell.hpp"
#include "harness/server.hpp"

using namespace lunvo;

namespace {

// Keeps each line whole on standard output, since operations can be emitted from several threads,
// such as the ones that open links.
std::mutex outMu;

void emit(const json& op) {
  // Indent -1 and JSON's escaping of line breaks keep one operation on one line; with `replace`,
  // invalid UTF-8 becomes U+FFFD where the default handler would throw.
  std::string line = op.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard lock(outMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Standard output is usually fully buffered on a pipe, so without the flush a waiting test would
  // not see the line.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  shell s;
  s.cfg = buildSettings();
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A flag given last, without its value, falls through to the usage text and exit code 2.
    if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (a == "--console" && i + 1 < argc) s.cfg.console = argv[++i];
    else {
      std::fprintf(stderr, "usage: lunvo-remote-harness [--port N] [--console URL]\n");
      return 2;
    }
  }

  // Both clipboard callbacks copy these pointers, so they share one text and one lock.
  auto clipMu = std::make_shared<std::mutex>();
  auto clip = std::make_shared<std::string>();
  s.app = std::make_shared<application>(application{
      .clipboardText = [=] { std::lock_guard l(*clipMu); return *clip; },
      .setClipboardText = [=](const std::string& t) {
        { std::lock_guard l(*clipMu); *clip = t; }
        // Emitted after the inner block has released clipMu, so the two locks are never held
        // together.
        emit({{"op", "clipboard.set"}, {"text", t}});
      },
      .openURL = [](const std::string& u) { emit({{"op", "browser"}, {"url", u}}); },
      .openConsole = [](const std::string& u) {
        emit({{"op", "browser"}, {"url", u}});
        return true;
      },
      .quit = [] { emit({{"op", "quit"}}); },
  });
  s.win = std::make_shared<window>(window{
      .setTitle = [](const std::string& t) { emit({{"op", "title"}, {"text", t}}); },
      .toggleZoom = [] { emit({{"op", "zoom"}}); },
      .show = [] { emit({{"op", "show"}}); },
      .focus = [] { emit({{"op", "focus"}}); },
      .evaluate = [](const std::string& js) { emit({{"op", "evaluate"}, {"script", js}}); },
  });
  s.notes = std::make_shared<notifier>(notifier{
      .send = [](const std::string& id, const std::string& title, const std::string& body, const std::string& tab,
                 bool folder) {
        emit({{"op", "notify"}, {"id", id}, {"title", title}, {"body", body}, {"tab", tab}, {"folder", folder}});
      },
  });
  s.relaunch = [] { emit({{"op", "relaunch"}}); };

  routeTable routes = buildRoutes(s);
  int bound = harness::listenOn(port);
  if (bound <= 0) {
    logError("harness: cannot listen on 127.0.0.1");
    return 1;
  }
  {
    // The one line here that is not JSON; it carries the port listenOn returned.
    std::lock_guard lock(outMu);
    std::printf("listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
  }

  // Standard input: one launch link a line, each opened on a task of its own.
  // A line "#updated VERSION" marks an update as installed (tests of the restart).
  std::thread([&s] {
    std::string line;
    // End of input ends only this thread.
    while (std::getline(std::cin, line)) {
      if (line.starts_with("#updated ")) {
        std::lock_guard lock(s.mu);
        // "#updated " is 9 characters, so "#updated 1.2.3" stores "1.2.3".
        s.updated = line.substr(9);
        continue;
      }
      // Copies the line, which the next read overwrites, but refers to main's `s`, which must
      // outlive the thread. Links may finish out of order.
      std::thread([&s, line] { open(s, line); }).detach();
    }
  }).detach();

  harness::acceptForever(routes);
}
