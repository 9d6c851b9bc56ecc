#include "core/saves.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/saving.hpp"
#include "core/json.hpp"
#include "core/leftovers.hpp"
#include "core/form.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/webdownloads.hpp"

namespace lunvo {

namespace {

using clock = std::chrono::steady_clock;

struct openSave {
  std::string tab;
  std::string path;  // the partial file
  int fd = -1;
  std::uint64_t written = 0;
  clock::time_point touched;
  bool busy = false;       // a request is writing it, outside the lock
  bool cancelled = false;  // removed while busy: that request closes it and fails
};

// The unfinished saves by id. A request marks its save busy while it works on it,
// so that two requests never write one file at once and a cancel meanwhile
// leaves the closing to it. Allocated for good: the idle timer's thread waits on
// it until the process ends.
struct saveTable {
  std::mutex mu;
  std::condition_variable wake;  // the idle timer's
  std::map<std::string, openSave> open;
  std::uint64_t next = 0;
  std::chrono::milliseconds idle{std::chrono::minutes(1)};
};

saveTable& table() {
  static saveTable& t = *new saveTable;
  return t;
}

// Removes a save's partial file; its descriptor is closed now, or by the request
// that works on it. Called with the lock held.
void cancelLocked(std::map<std::string, openSave>::iterator it) {
  auto& t = table();
  removeUnfinished(it->second.path);
  if (it->second.busy) {
    it->second.cancelled = true;
    return;
  }
  ::close(it->second.fd);
  t.open.erase(it);
}

// The idle timer: removes saves that no request has touched for the idle limit,
// waking for the earliest one due.
void sweep() {
  auto& t = table();
  std::unique_lock lock(t.mu);
  for (;;) {
    std::optional<clock::time_point> due;
    auto now = clock::now();
    for (auto it = t.open.begin(); it != t.open.end();) {
      auto next = std::next(it);
      if (!it->second.busy) {
        auto deadline = it->second.touched + t.idle;
        if (deadline <= now) {
          auto ms = t.idle.count();
          std::string idle = ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
          logError("save: " + saveError(step::idle, it->second.path, "no request for " + idle + ", removed").message);
          cancelLocked(it);
        } else if (!due || deadline < *due) {
          due = deadline;
        }
      }
      it = next;
    }
    if (due) t.wake.wait_until(lock, *due);
    else t.wake.wait(lock);
  }
}

// Enters a reserved file in the table and gives its id; a tab's second unfinished
// save is refused.
result<std::string> enter(const std::string& tab, const reservation& r, bool busy) {
  static std::once_flag timer;
  std::call_once(timer, [] { std::thread(sweep).detach(); });
  auto& t = table();
  std::lock_guard lock(t.mu);
  if (!tab.empty())
    for (auto& [id, s] : t.open)
      if (s.tab == tab && !s.cancelled) return fail(step::tab, "tab " + plainText(tab) + " has a save in progress");
  std::string id = std::to_string(++t.next);
  t.open.emplace(id, openSave{tab, r.path, r.fd, 0, clock::now(), busy, false});
  t.wake.notify_all();
  return id;
}

// Takes a save for one request: marks it busy. Nothing when unknown or busy.
std::optional<openSave> take(const std::string& id) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.open.find(id);
  if (it == t.open.end() || it->second.busy) return std::nullopt;
  it->second.busy = true;
  return it->second;
}

enum class after { keep, drop, leave };

// Ends a request's work on a save: keep it for the next part (false when it was
// cancelled meanwhile), drop it (file removed), or leave the table with the file.
bool release(const std::string& id, after what, std::uint64_t written = 0) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  auto it = t.open.find(id);
  if (it == t.open.end()) return false;
  openSave& s = it->second;
  s.busy = false;
  if (s.cancelled || what == after::drop) {
    if (!s.cancelled) removeUnfinished(s.path);
    ::close(s.fd);
    t.open.erase(it);
    return false;
  }
  if (what == after::leave) {
    t.open.erase(it);
    return true;
  }
  s.written = written;
  s.touched = clock::now();
  t.wake.notify_all();
  return true;
}

int cancelSaves(const std::string* tab) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  int n = 0;
  for (auto it = t.open.begin(); it != t.open.end();) {
    auto next = std::next(it);
    if ((!tab || it->second.tab == *tab) && !it->second.cancelled) {
      cancelLocked(it);
      ++n;
    }
    it = next;
  }
  return n;
}

bool number(const std::string& text, std::uint64_t& n) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// A failed save: logged, and the page told.
void refuse(response& res, const failure& f) {
  logError("save: " + f.message);
  answerError(res, 500, f.message);
}

// Closes a complete file and gives it its name; the answer is {"path"} or the error.
void complete(response& res, const std::string& id, int fd, const std::string& path) {
  if (!release(id, after::leave)) {
    answerError(res, 500, "save " + id + ": cancelled");
    return;
  }
  if (::close(fd) != 0) {
    failure f = saveError(step::close, path, std::strerror(errno));
    removeUnfinished(path);
    return refuse(res, f);
  }
  result<std::string> done = finishDownload(path);
  if (!done) return refuse(res, done.error());
  writeJSON(res, json{{"path", *done}});
}

// A reserved file entered in the table under its id.
struct begun {
  std::string id;
  reservation file;
};

// Reserves the file and enters it. A streamed save (not yet busy) announces its
// size; a whole one has its body at hand.
result<begun> begin(const form& f, const std::string& folder, bool busy) {
  std::uint64_t size = 0;
  if (!busy) number(f.get("size"), size);
  result<reservation> r = reserveDownload(f.get("name"), folder, size);
  if (!r) return r.error();
  result<std::string> id = enter(f.get("tab"), *r, busy);
  if (!id) {
    ::close(r->fd);
    removeUnfinished(r->path);
    return id.error();
  }
  return begun{*id, *r};
}

void saveWhole(request& req, const form& f, response& res, const std::string& folder) {
  result<begun> b = begin(f, folder, true);
  if (!b) return refuse(res, b.error());
  if (result<> copied = copyBody(req.body, b->file.fd, b->file.path); !copied) {
    release(b->id, after::drop);
    return refuse(res, copied.error());
  }
  complete(res, b->id, b->file.fd, b->file.path);
}

void saveStream(request& req, const form& f, response& res, const std::string& folder) {
  std::string id = f.get("stream");
  if (id == "start") {
    result<begun> b = begin(f, folder, false);
    if (!b) return refuse(res, b.error());
    writeJSON(res, json{{"id", b->id}});
    return;
  }

  std::optional<openSave> s = take(id);
  if (!s) {
    answerError(res, 500, "no unfinished save " + id);
    return;
  }
  std::uint64_t at = 0, end = 0;
  if (!f.get("cancel").empty()) {
    release(id, after::drop);
    answerEmpty(res);
  } else if (number(f.get("end"), end)) {
    if (end != s->written) {
      release(id, after::drop);
      answerError(res, 500, "save " + id + ": " + std::to_string(s->written) + " bytes written, not " + f.get("end"));
    } else {
      complete(res, id, s->fd, s->path);
    }
  } else if (number(f.get("at"), at) && at == s->written) {
    // Count what arrives so that the end can check the total.
    std::uint64_t n = 0;
    bodyStream counted = [&](char* buf, std::size_t size) {
      chunk c = req.body ? req.body(buf, size) : chunk{};
      n += c.n;
      return c;
    };
    if (result<> copied = copyBody(counted, s->fd, s->path); !copied) {
      release(id, after::drop);
      refuse(res, copied.error());
    } else if (!release(id, after::keep, s->written + n)) {
      answerError(res, 500, "save " + id + ": cancelled");
    } else {
      answerEmpty(res);
    }
  } else {
    release(id, after::drop);
    answerError(res, 500, "save " + id + ": part not at byte " + std::to_string(s->written));
  }
}

}  // namespace

void routeSaves(request& req, response& res, const std::string& folder) {
  form f = decodeForm(req.query);
  std::string closed = f.get("closed");
  if (!closed.empty()) {
    int n = cancelTabSaves(closed);
    if (n) logNotice("save: tab " + plainText(closed) + " closed: cancelled " + std::to_string(n) + " unfinished save(s)");
    answerEmpty(res);
  } else if (!f.get("stream").empty()) {
    saveStream(req, f, res, folder);
  } else {
    saveWhole(req, f, res, folder);
  }
}

int abandonSaves() { return cancelSaves(nullptr) + cancelDownloads(""); }

int cancelTabSaves(const std::string& tab) { return cancelSaves(&tab) + cancelDownloads(tab); }

void setSaveIdleLimit(std::chrono::milliseconds limit) {
  auto& t = table();
  std::lock_guard lock(t.mu);
  t.idle = limit;
  t.wake.notify_all();
}

}  // namespace lunvo
