// The route table with an arbitrary request. Input: a request line, a newline, then the body:
//
//   METHOD PATH[?QUERY] [!N] [~N] [@]
//
// "!N" makes the body fail after N bytes, "~N" hands it out at most N bytes a pull,
// "@" marks an update as installed. Every route runs against a recording desktop and
// a temporary home, and each answer is checked against the answer forms and limits.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/saving.hpp"
#include "core/json.hpp"
#include "core/form.hpp"
#include "core/routes.hpp"
#include "core/saves.hpp"
#include "core/text.hpp"
#include "fakes/recorder.hpp"
#include "support.hpp"

using namespace lunvo;
using lunvo::fuzz::check;

namespace {

struct parsed {
  request req;
  std::string body;
  std::size_t failAt = std::string::npos;
  std::size_t pull = 0;
  bool updated = false;
};

std::size_t number(std::string_view s) {
  std::size_t n = 0;
  for (char c : s.substr(0, 9))
    if (c >= '0' && c <= '9') n = n * 10 + std::size_t(c - '0');
  return n;
}

parsed parse(std::string_view in) {
  parsed p;
  std::size_t nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  p.body = nl == std::string_view::npos ? "" : std::string(in.substr(nl + 1));
  std::size_t sp = line.find(' ');
  p.req.method = line.substr(0, sp);
  line = sp == std::string_view::npos ? "" : line.substr(sp + 1);
  sp = line.find(' ');
  std::string_view target = line.substr(0, sp);
  std::size_t q = target.find('?');
  p.req.path = target.substr(0, q);
  if (q != std::string_view::npos) p.req.query = target.substr(q + 1);
  while (sp != std::string_view::npos) {
    line.remove_prefix(sp + 1);
    sp = line.find(' ');
    std::string_view flag = line.substr(0, sp);
    if (flag.starts_with('!')) p.failAt = number(flag.substr(1));
    else if (flag.starts_with('~')) p.pull = number(flag.substr(1));
    else if (flag == "@") p.updated = true;
  }
  return p;
}

bool validUTF8(std::string_view s) {
  try {
    (void)json(std::string(s)).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

const std::string* header(const response& res, std::string_view name) { return res.header(name); }

// A path of the route table itself, not of its own list, so a route added to the
// table is checked against the answer forms at once.
bool isRoute(const routeTable& table, std::string_view path) {
  for (const auto& r : table.routes)
    if (r.path == path) return true;
  return false;
}

// The shell record with a recording desktop and its route table, made once: making
// them for every run was an eighth of the run. Every run first puts back each field
// a route may read or change, so runs stay independent.
struct world {
  shell s;
  test::recorder rec;
  int relaunched = 0;
  routeTable table;

  world() {
    rec.attach(s);
    s.relaunch = [this] { ++relaunched; };
    table = buildRoutes(s);
  }
  void reset(bool updated) {
    s.cfg = {"https://console.lunvo.example", "V1.0.4", "LUNVO00000"};
    s.opens.clear();
    s.restarting = false;
    s.downloads.clear();
    s.updated = updated ? "V9.9.9" : "";
    rec.taken();
    rec.clipboard = "held text";
    rec.consoleOpens = true;
    relaunched = 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::home home;
  static world w;
  parsed p = parse(std::string_view(reinterpret_cast<const char*>(data), size));
  request& req = p.req;

  // The body stream: counts what the route pulls, breaks off where asked.
  std::size_t delivered = 0;
  bool failed = false;
  req.body = [&](char* buf, std::size_t want) -> chunk {
    if (delivered >= p.failAt) {
      failed = true;
      return {0, "connection reset"};
    }
    std::size_t n = std::min({want, p.body.size() - delivered, p.failAt - delivered});
    if (p.pull) n = std::min(n, p.pull);
    std::memcpy(buf, p.body.data() + delivered, n);
    delivered += n;
    return {n, {}};
  };
  // What the body yields up to `limit` bytes, breaking off where asked.
  auto readable = [&](std::size_t limit) { return p.body.substr(0, std::min({limit, p.failAt, p.body.size()})); };

  w.reset(p.updated);
  shell& s = w.s;
  const routeTable& table = w.table;

  response res = serve(table, req);
  std::vector<std::string> ops = w.rec.taken();
  const std::string& path = req.path;
  const bool post = req.method == "POST";
  const form query = decodeForm(req.query);

  // Answer forms.
  switch (res.status) {
    case 204:
      check(res.body.empty(), "204 with a body");
      break;
    case 200:
      if (isRoute(table, path)) {
        check(header(res, "Content-Type") && *header(res, "Content-Type") == "application/json", "JSON without its type");
        check(res.body.ends_with('\n'), "JSON answer without a line feed");
        check(json::accept(res.body), "JSON answer does not parse: ", res.body);
      }
      break;
    case 404: case 405: case 500:
      check(header(res, "Content-Type") && *header(res, "Content-Type") == "text/plain; charset=utf-8", "text error type");
      check(header(res, "X-Content-Type-Options") && *header(res, "X-Content-Type-Options") == "nosniff", "nosniff");
      check(res.body.ends_with('\n'), "text error without a line feed");
      break;
    default:
      fuzz::fail("unexpected status ", res.status);
  }
  check(res.status != 500 || path == "/api/save", "500 from ", path);
  check(res.status != 404 || !isRoute(table, path), "404 from a route");

  // What each route reads and does.
  std::size_t limit = 0;
  if (path == "/api/clipboard" && post) {
    limit = clipboardLimit;
    check(res.status == 204, "clipboard set answer");
    check(ops.size() == 1 && ops[0] == "clipboard.set:" + readable(limit), "clipboard text");
  } else if (path == "/api/clipboard") {
    check(res.status == 200 && json::parse(res.body) == json{{"text", "held text"}}, "clipboard read");
    check(ops.empty(), "clipboard read did something");
  } else if (path == "/api/title") {
    limit = titleLimit;
    check(res.status == 204, "title answer");
    check(ops.size() == 1 && ops[0] == "title:" + plainText(readable(limit)), "title text");
  } else if (path == "/api/notify") {
    limit = notifyLimit;
    check(res.status == 204, "notify answer");
    noteRequest note = decodeNote(readable(limit));
    // "notify:lunvo-remote-HHMMSS.mmm|title|body"
    check(ops.size() == 1 && ops[0].size() >= 32, "notify op");
    const std::string& op = ops[0];
    check(op.starts_with("notify:lunvo-remote-") && op[26] == '.' && op[30] == '|', "notification id: ", op);
    check(op.substr(31) == plainText(note.Title) + "|" + note.Body + (note.Tab.empty() ? "" : "|tab:" + note.Tab),
          "notification text: ", op);
  } else if (path == "/api/save" && post && !query.get("closed").empty()) {
    // A closed tab: its unfinished saves go, nothing is made.
    check(res.status == 204, "closed tab answered ", std::to_string(res.status));
    home.settle(false, "");
  } else if (path == "/api/save" && !query.get("stream").empty()) {
    // A save in parts: a start reserves one empty file; a part, end or cancel of
    // a save that was never started fails and touches nothing.
    if (!post) {
      check(res.status == 405 && res.body == "POST\n", "save part without POST");
    } else if (query.get("stream") != "start") {
      check(res.status == 500, "part of an unknown save answered ", res.status);
    }
    bool started = post && res.status == 200;
    if (started) check(json::parse(res.body).contains("id"), "start without an id: ", res.body);
    home.settle(started, "");
    abandonSaves();
  } else if (path == "/api/save") {
    if (!post) {
      check(res.status == 405 && res.body == "POST\n", "save without POST");
      home.settle(false, "");
    } else {
      limit = SIZE_MAX;
      bool saved = res.status == 200;
      std::string made = home.settle(saved, p.body);
      if (saved) {
        check(!failed, "save reported after the body broke off");
        std::string reported = json::parse(res.body).at("path");
        check(reported == made || !validUTF8(made), "reported ", reported, ", made ", made);
      } else {
        // A name that is not valid text is refused, whatever the body.
        check(failed || !encodableName(query.get("name")), "save of a whole body failed: ", res.body);
      }
    }
  } else if (path == "/api/update") {
    if (post && p.updated) {
      check(res.status == 204 && res.after, "restart not scheduled");
      res.after();
      check(w.relaunched == 1, "restart not run");
    } else {
      check(res.status == 200 && json::parse(res.body) == json{{"updated", p.updated ? "V9.9.9" : ""}}, "update state");
      check(!res.after, "restart without an update");
    }
  } else if (path == "/api/opens") {
    check(res.status == 200 && res.body == "[]\n", "opens of an empty queue");
  } else if (path == "/api/info") {
    check(res.body == encodeJSON(json{{"console", s.cfg.console}, {"version", s.cfg.version}}), "info");
  } else if (path == "/api/console") {
    check(ops.size() == 1 && ops[0] == "browser:https://console.lunvo.example/staff", "console op");
  } else if (path == "/api/zoom") {
    check(ops.size() == 1 && ops[0] == "zoom", "zoom op");
  } else {
    check(ops.empty(), "a file request did something");
    check(res.status == 200 || res.status == 404, "file answer");
  }
  // Nothing but a save touches the home.
  if (path != "/api/save") home.settle(false, "");
  // Nothing past a route's limit is ever pulled; routes that take no body pull none.
  check(delivered <= limit, path, " read ", delivered, " bytes, limit ", limit);
  return 0;
}
