// lunvo-demo-console: a small web console on loopback that behaves like the real
// service as far as the app can tell. It lists demo sessions on /staff with their
// launch links, serves a simulated session page for each code under /app/rt/,
// and answers the release endpoint. The session pages take "customer" actions
// queued through /demo/sessions/CODE/actions and report what they receive from
// the app to /demo/sessions/CODE/seen, so a script can drive and watch a session.
#include <httplib.h>
#include <openssl/evp.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/embedded.hpp"
#include "core/log.hpp"

namespace lunvo {
// The files of demo/pages, embedded at build time.
const std::vector<embeddedFile>& demoPages();
}  // namespace lunvo

using json = nlohmann::json;

namespace {

using lunvo::logLine;

std::string_view pageFile(std::string_view name) {
  for (const auto& f : lunvo::demoPages())
    if (f.name == name) return f.data;
  return {};
}

std::string sha256Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

// JSON placed inside a <script> element: no "<" may end the element early.
std::string scriptJSON(const json& v) {
  std::string s = v.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  for (char c : s) {
    if (c == '<') out += "\\u003c";
    else out += c;
  }
  return out;
}

constexpr std::size_t seenCap = 500;     // reports kept per session
constexpr std::size_t actionCap = 100;   // customer actions waiting per session

struct session {
  std::string code;
  std::string host;
  std::string status = "waiting";  // waiting, connecting, connected, ended
  std::deque<json> actions;        // customer actions not yet taken by the page
  std::deque<json> seen;           // what the page reported, oldest first
  bool hidden = false;             // the page's visibility at its last poll
  long gap = 0;                    // the longest timer interval the page measured lately, ms
  bool polled = false;
};

struct console {
  std::mutex mu;  // guards sessions and rng
  std::map<std::string, session> sessions;
  std::vector<std::string> order;  // codes in the order they were made
  std::mt19937 rng{std::random_device{}()};
  std::string base;     // http://127.0.0.1:PORT
  int chatEvery = 40;   // seconds between the customer's unprompted chat lines; 0: never
  json release;         // the record of /api/mac-app/latest
  std::string image;    // the bytes the release record points at
  std::string imageName;

  // A code no session has yet: six characters from A-Z and 2-9. Needs mu.
  std::string freshCode() {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ23456789";
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 2);
    for (;;) {
      std::string c;
      for (int i = 0; i < 6; ++i) c += alphabet[pick(rng)];
      if (!sessions.count(c)) return c;
    }
  }

  // Needs mu.
  session& add(std::string host) {
    static const char* hosts[] = {"RECEPTION-PC", "ACCT-LAPTOP-07", "maria-macbook", "WH-SCANNER-02",
                                  "DESIGN-WS-3", "kiosk-lobby", "HR-SURFACE-11", "jonas-thinkpad"};
    if (host.empty()) {
      host = hosts[order.size() % std::size(hosts)];
      if (order.size() >= std::size(hosts)) host += "-" + std::to_string(order.size() / std::size(hosts) + 1);
    }
    std::string code = freshCode();
    session& s = sessions[code];
    s.code = code;
    s.host = host;
    order.push_back(code);
    return s;
  }

  std::string link(const session& s) const { return base + "/app/rt/" + s.code; }

  // The Connect link: the session link as the query value u of a launch link.
  std::string launch(const session& s) const {
    return "lunvoremoteviewer://open?u=" + boost::urls::encode(link(s), boost::urls::unreserved_chars);
  }

  // Needs mu.
  json view(const session& s, bool withSeen) const {
    json v = {{"code", s.code}, {"host", s.host}, {"status", s.status}, {"link", link(s)},
              {"launch", launch(s)}, {"hidden", s.hidden}, {"gap", s.gap}, {"pending", s.actions.size()}};
    if (withSeen) v["seen"] = json(s.seen);
    return v;
  }
};

void answerJSON(httplib::Response& res, const json& v, int status = 200) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(v.dump(-1, ' ', false, json::error_handler_t::replace) + "\n", "application/json");
}

void answerError(httplib::Response& res, int status, const std::string& msg) {
  res.status = status;
  res.set_content(msg + "\n", "text/plain; charset=utf-8");
}

// The customer actions a session page knows how to carry out.
bool knownAction(const std::string& a) {
  static const char* known[] = {"chat", "clip", "paste-request", "save", "end", "leave"};
  for (const char* k : known)
    if (a == k) return true;
  return false;
}

int usage() {
  std::fprintf(stderr,
               "usage: lunvo-demo-console [--port N] [--chat-every SECONDS] [--sessions N]\n"
               "                          [--release VERSION] [--release-file PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  console c;
  int port = 8765;
  int initial = 3;
  std::string releaseVersion = LUNVO_VERSION;
  std::string releaseFile;
  auto number = [](const char* s, int& out) {
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < 0 || v > 65535) return false;
    out = static_cast<int>(v);
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool more = i + 1 < argc;
    if (a == "--port" && more) {
      if (!number(argv[++i], port)) return usage();
    } else if (a == "--chat-every" && more) {
      if (!number(argv[++i], c.chatEvery)) return usage();
    } else if (a == "--sessions" && more) {
      if (!number(argv[++i], initial) || initial > 50) return usage();
    } else if (a == "--release" && more) {
      releaseVersion = argv[++i];
    } else if (a == "--release-file" && more) {
      releaseFile = argv[++i];
    } else {
      return usage();
    }
  }

  // The release: a named file when given, else a small generated image. Either way
  // the record's size and digest describe exactly the bytes served at its URL.
  if (!releaseFile.empty()) {
    std::ifstream in(releaseFile, std::ios::binary);
    if (!in) {
      logLine("demo console: cannot read " + releaseFile);
      return 1;
    }
    c.image.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    c.image = "Lunvo Remote " + releaseVersion + " demo release image\n";
  }
  c.imageName = "LunvoRemote.dmg";

  httplib::Server svr;
  svr.set_payload_max_length(1 << 20);
  // The library's default also sets SO_REUSEPORT, which lets a second console share
  // the port of a running one; a taken port must fail instead.
  svr.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(res.status == 404 ? "not found\n" : "request failed\n", "text/plain");
  });
  int bound = port ? (svr.bind_to_port("127.0.0.1", port) ? port : -1) : svr.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    logLine("demo console: cannot listen on 127.0.0.1:" + std::to_string(port));
    return 1;
  }
  c.base = "http://127.0.0.1:" + std::to_string(bound);
  c.release = {{"version", releaseVersion},
               {"sha256", sha256Hex(c.image)},
               {"size", c.image.size()},
               {"url", c.base + "/downloads/" + c.imageName}};
  {
    std::lock_guard lock(c.mu);
    for (int i = 0; i < initial; ++i) c.add("");
  }

  svr.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/staff"); });

  svr.Get("/staff", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(pageFile("staff.html")), "text/html; charset=utf-8");
  });

  // The session page, with the session's record written into it.
  svr.Get(R"(/app/rt/([A-Z2-9]{6}))", [&c](const httplib::Request& req, httplib::Response& res) {
    json data;
    {
      std::lock_guard lock(c.mu);
      auto it = c.sessions.find(req.matches[1].str());
      if (it == c.sessions.end()) return answerError(res, 404, "no such session");
      session& s = it->second;
      s.status = "connecting";
      data = {{"code", s.code}, {"host", s.host}, {"chatEvery", c.chatEvery}};
    }
    std::string page(pageFile("session.html"));
    auto at = page.find("{{SESSION}}");
    if (at != std::string::npos) page.replace(at, 11, scriptJSON(data));
    res.set_header("Cache-Control", "no-store");
    res.set_content(page, "text/html; charset=utf-8");
  });

  svr.Get("/demo/sessions", [&c](const httplib::Request&, httplib::Response& res) {
    json list = json::array();
    std::lock_guard lock(c.mu);
    for (const auto& code : c.order) list.push_back(c.view(c.sessions.at(code), false));
    answerJSON(res, list);
  });

  // A new session with a fresh code; an optional JSON body {"host": "..."} names its host.
  svr.Post("/demo/sessions", [&c](const httplib::Request& req, httplib::Response& res) {
    std::string host;
    if (!req.body.empty()) {
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object() || (body.contains("host") && !body["host"].is_string()))
        return answerError(res, 400, "body must be a JSON object with a text host");
      host = body.value("host", "");
      if (host.size() > 63) return answerError(res, 400, "host name too long");
    }
    std::lock_guard lock(c.mu);
    if (c.order.size() >= 1000) return answerError(res, 409, "too many sessions");
    session& s = c.add(host);
    logLine("new session " + s.code + " for " + s.host);
    answerJSON(res, c.view(s, false), 201);
  });

  svr.Get(R"(/demo/sessions/([A-Z2-9]{6}))", [&c](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(c.mu);
    auto it = c.sessions.find(req.matches[1].str());
    if (it == c.sessions.end()) return answerError(res, 404, "no such session");
    answerJSON(res, c.view(it->second, true));
  });

  // Queues a customer action, e.g. {"do":"chat","text":"hello"}, for the session page.
  svr.Post(R"(/demo/sessions/([A-Z2-9]{6})/actions)", [&c](const httplib::Request& req, httplib::Response& res) {
    json a = json::parse(req.body, nullptr, false);
    if (!a.is_object() || !a.contains("do") || !a["do"].is_string())
      return answerError(res, 400, "body must be a JSON object with a text do");
    if (!knownAction(a["do"])) return answerError(res, 400, "unknown action " + a["do"].get<std::string>());
    std::lock_guard lock(c.mu);
    auto it = c.sessions.find(req.matches[1].str());
    if (it == c.sessions.end()) return answerError(res, 404, "no such session");
    if (it->second.actions.size() >= actionCap) return answerError(res, 409, "too many actions waiting");
    it->second.actions.push_back(a);
    res.status = 204;
  });

  // The session page takes its queued actions; its query tells how its timers fare.
  svr.Get(R"(/demo/sessions/([A-Z2-9]{6})/actions)", [&c](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(c.mu);
    auto it = c.sessions.find(req.matches[1].str());
    if (it == c.sessions.end()) return answerError(res, 404, "no such session");
    session& s = it->second;
    s.polled = true;
    s.hidden = req.get_param_value("hidden") == "1";
    s.gap = std::strtol(req.get_param_value("gap").c_str(), nullptr, 10);
    json list(s.actions);
    s.actions.clear();
    answerJSON(res, list);
  });

  // What the session page received or did, e.g. {"what":"cmd","op":"win"}.
  svr.Post(R"(/demo/sessions/([A-Z2-9]{6})/seen)", [&c](const httplib::Request& req, httplib::Response& res) {
    json e = json::parse(req.body, nullptr, false);
    if (!e.is_object() || !e.contains("what") || !e["what"].is_string())
      return answerError(res, 400, "body must be a JSON object with a text what");
    std::lock_guard lock(c.mu);
    auto it = c.sessions.find(req.matches[1].str());
    if (it == c.sessions.end()) return answerError(res, 404, "no such session");
    session& s = it->second;
    const std::string& what = e["what"].get_ref<const std::string&>();
    if (what == "status" && e.value("text", "") == "Connected") s.status = "connected";
    if (what == "ended") s.status = "ended";
    if (s.seen.size() >= seenCap) s.seen.pop_front();
    s.seen.push_back(e);
    res.status = 204;
  });

  svr.Get("/api/mac-app/latest", [&c](const httplib::Request&, httplib::Response& res) { answerJSON(res, c.release); });

  svr.Get("/downloads/([^/]+)", [&c](const httplib::Request& req, httplib::Response& res) {
    if (req.matches[1].str() != c.imageName) return answerError(res, 404, "not found");
    res.set_content(c.image, "application/octet-stream");
  });

  std::printf("listening on %s\n", c.base.c_str());
  std::fflush(stdout);
  logLine("demo console on " + c.base + "/staff");
  if (!svr.listen_after_bind()) {
    logLine("demo console: server stopped");
    return 1;
  }
  return 0;
}
