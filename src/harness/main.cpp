// lunvo-remote-harness: the local API over HTTP on loopback, for tests.
// Desktop operations are written as JSON lines on standard output; launch links
// are read from standard input, one a line.
#include <httplib.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "core/links.hpp"
#include "core/log.hpp"
#include "core/routes.hpp"
#include "core/shell.hpp"

using namespace lunvo;

namespace {

std::mutex outMu;

void emit(const json& op) {
  std::string line = op.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard lock(outMu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Hands the chunks that the server pushes to a route that pulls them.
struct bodyChannel {
  std::mutex m;
  std::condition_variable cv;
  const char* data = nullptr;
  std::size_t left = 0;
  bool ended = false;      // the server has delivered everything (or failed)
  bool failed = false;
  bool stopped = false;    // the route is done and wants no more

  // Called on the reader thread for each chunk; returns false to stop reading.
  bool push(const char* d, std::size_t n) {
    std::unique_lock lock(m);
    data = d;
    left = n;
    cv.notify_all();
    cv.wait(lock, [&] { return left == 0 || stopped; });
    return !stopped;
  }
  void end(bool ok) {
    std::lock_guard lock(m);
    ended = true;
    failed = !ok;
    cv.notify_all();
  }
  chunk pull(char* buf, std::size_t size) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return left > 0 || ended; });
    if (left == 0) return failed ? chunk{0, "request body: connection closed"} : chunk{};
    std::size_t n = std::min(size, left);
    std::memcpy(buf, data, n);
    data += n;
    left -= n;
    if (left == 0) cv.notify_all();
    return {n, {}};
  }
  void stop() {
    std::lock_guard lock(m);
    stopped = true;
    cv.notify_all();
  }
};

request toRequest(const httplib::Request& hr) {
  request req;
  req.method = hr.method;
  req.path = hr.path;
  auto q = hr.target.find('?');
  if (q != std::string::npos) req.query = hr.target.substr(q + 1);
  for (const auto& [k, v] : hr.headers) req.headers.emplace_back(k, v);
  return req;
}

void fromResponse(response& res, httplib::Response& hres) {
  hres.status = res.status;
  std::string type = "text/plain";
  for (const auto& [k, v] : res.headers) {
    if (strcasecmp(k.c_str(), "Content-Type") == 0) type = v;
    else hres.set_header(k, v);
  }
  if (res.status != 204) hres.set_content(res.body, type);
}

}  // namespace

int main(int argc, char** argv) {
  shell s;
  s.cfg = buildSettings();
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (a == "--console" && i + 1 < argc) s.cfg.console = argv[++i];
    else {
      std::fprintf(stderr, "usage: lunvo-remote-harness [--port N] [--console URL]\n");
      return 2;
    }
  }

  auto clipMu = std::make_shared<std::mutex>();
  auto clip = std::make_shared<std::string>();
  s.app = std::make_shared<application>(application{
      .clipboardText = [=] { std::lock_guard l(*clipMu); return *clip; },
      .setClipboardText = [=](const std::string& t) {
        { std::lock_guard l(*clipMu); *clip = t; }
        emit({{"op", "clipboard.set"}, {"text", t}});
      },
      .openURL = [](const std::string& u) { emit({{"op", "browser"}, {"url", u}}); },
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
      .send = [](const std::string& id, const std::string& title, const std::string& body) {
        emit({{"op", "notify"}, {"id", id}, {"title", title}, {"body", body}});
      },
  });
  s.relaunch = [] { emit({{"op", "relaunch"}}); };

  routeTable routes = buildRoutes(s);
  httplib::Server svr;
  svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // Without SO_REUSEPORT (the library's default sets it) a taken --port fails
  // instead of being shared with another server.
  svr.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  auto plain = [&](const httplib::Request& hr, httplib::Response& hres) {
    request req = toRequest(hr);
    req.body = memoryBody(hr.body);
    response res = serve(routes, req);
    fromResponse(res, hres);
    startAfter(res);
  };
  auto streamed = [&](const httplib::Request& hr, httplib::Response& hres, const httplib::ContentReader& reader) {
    request req = toRequest(hr);
    bodyChannel ch;
    std::thread feeder([&] {
      bool ok = reader([&](const char* d, std::size_t n) { return ch.push(d, n); });
      ch.end(ok);
    });
    req.body = [&](char* buf, std::size_t n) { return ch.pull(buf, n); };
    response res = serve(routes, req);
    ch.stop();
    feeder.join();
    fromResponse(res, hres);
    startAfter(res);
  };
  svr.Get(".*", plain);
  svr.Options(".*", plain);
  svr.Post(".*", streamed);
  svr.Put(".*", streamed);
  svr.Patch(".*", streamed);
  svr.Delete(".*", streamed);

  int bound = port ? (svr.bind_to_port("127.0.0.1", port) ? port : -1) : svr.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    logLine("harness: cannot listen on 127.0.0.1");
    return 1;
  }
  {
    std::lock_guard lock(outMu);
    std::printf("listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
  }

  // Standard input: one launch link a line, each opened on a task of its own.
  // A line "#updated VERSION" marks an update as installed (tests of the restart).
  std::thread([&s] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.starts_with("#updated ")) {
        std::lock_guard lock(s.mu);
        s.updated = line.substr(9);
        continue;
      }
      std::thread([&s, line] { open(s, line); }).detach();
    }
  }).detach();

  svr.listen_after_bind();
  return 0;
}
