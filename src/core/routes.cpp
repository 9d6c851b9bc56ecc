#include "core/routes.hpp"

#include <exception>

#include "core/embedded.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace lunvo {

routeTable buildRoutes(shell& s) {
  routeTable t;
  auto add = [&](std::string path, void (*fn)(shell&, request&, response&), bool mainThreadGET = false) {
    // The closure keeps a reference to the shell, which must outlive the table; fn is copied
    // because the parameter is gone once add returns.
    t.routes.push_back({std::move(path), [&s, fn](request& req, response& res) { fn(s, req, res); }, mainThreadGET});
  };
  // The page's polls and its start-up info: every 400 ms poll is spared two
  // thread hand-offs.
  add("/api/info", routeInfo, true);
  add("/api/opens", routeOpens, true);
  add("/api/clipboard", routeClipboard);
  add("/api/save", routeSave);
  add("/api/notify", routeNotify);
  add("/api/console", routeConsole);
  add("/api/title", routeTitle);
  add("/api/update", routeUpdate, true);
  add("/api/zoom", routeZoom);
  return t;
}

response serve(const routeTable& t, request& req) {
  response res;
  try {
    for (const auto& r : t.routes) {
      if (r.path == req.path) {
        r.fn(req, res);
        return res;
      }
    }
    serveFile(req, res);
  } catch (const std::exception& e) {
    logError("request " + plainText(req.path) + ": " + e.what());
    res = response{};
    answerError(res, 500, "internal error");
  }
  return res;
}

bool answersOnMainThread(const routeTable& t, const request& req) {
  if (req.body) return false;
  // A known path settles it: GET /api/info may stay on this thread, while a POST to it goes to a
  // worker.
  for (const auto& r : t.routes)
    if (r.path == req.path) return r.mainThreadGET && req.method == "GET";
  return true;
}

static std::string_view contentType(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".json", "application/json"},
  };
  // The comparison is case-sensitive: "logo.svg" is an image, "logo.SVG" plain bytes.
  for (auto [ext, type] : types)
    if (name.ends_with(ext)) return type;
  return "application/octet-stream";
}

void serveFile(const request& req, response& res) {
  std::string_view name;
  if (req.path == "/") name = "index.html";
  else if (req.path.starts_with("/")) name = std::string_view(req.path).substr(1);
  for (const auto& f : embeddedFiles()) {
    // The name stays empty for a path without a leading slash, which therefore ends in the 404.
    if (!name.empty() && f.name == name) {
      res.status = 200;
      res.setHeader("Content-Type", contentType(f.name));
      res.body.assign(f.data);
      return;
    }
  }
  answerError(res, 404, "404 page not found");
}

}  // namespace lunvo
