#include "core/saves.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/downloads.hpp"
#include "core/json.hpp"
#include "core/links.hpp"
#include "core/routes.hpp"

namespace lunvo {

namespace {

using clock = std::chrono::steady_clock;
constexpr auto idleLimit = std::chrono::minutes(1);

struct openSave {
  std::string path;
  int fd = -1;
  std::uint64_t written = 0;
  clock::time_point touched;
  std::uint64_t epoch = 0;  // abandonSaves calls before this save started
};

// The unfinished saves by id. A save is taken out of the table while one of its
// requests works on it, so two requests never write one file at once.
struct saveTable {
  std::mutex mu;
  std::map<std::string, openSave> open;
  std::uint64_t next = 0;
  std::uint64_t epoch = 0;
};

saveTable& table() {
  static saveTable t;
  return t;
}

void drop(openSave& s) {
  ::close(s.fd);
  ::unlink(s.path.c_str());
}

// Takes the save out of the table, cancelling those left idle too long on the way.
bool take(const std::string& id, openSave& into) {
  std::vector<openSave> stale;
  bool found = false;
  {
    auto& t = table();
    std::lock_guard lock(t.mu);
    auto now = clock::now();
    for (auto it = t.open.begin(); it != t.open.end();) {
      if (it->first == id) {
        into = it->second;
        found = true;
        it = t.open.erase(it);
      } else if (now - it->second.touched > idleLimit) {
        stale.push_back(it->second);
        it = t.open.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : stale) drop(s);
  return found;
}

// Puts a save back after a request; one whose page was abandoned meanwhile (it
// was out of the table then) is cancelled instead.
void putBack(const std::string& id, openSave s) {
  s.touched = clock::now();
  {
    auto& t = table();
    std::lock_guard lock(t.mu);
    if (s.epoch == t.epoch) {
      t.open.emplace(id, std::move(s));
      return;
    }
  }
  drop(s);
}

bool number(const std::string& text, std::uint64_t& n) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

void routeSaveStream(request& req, response& res, const std::string& folder) {
  std::string id = formValue(req.query, "stream");
  if (id == "start") {
    reserved r = reserveDownload(formValue(req.query, "name"), folder);
    if (r.fd < 0) {
      answerError(res, 500, r.err);
      return;
    }
    openSave fresh{r.path, r.fd, 0, {}, 0};
    {
      auto& t = table();
      std::lock_guard lock(t.mu);
      id = std::to_string(++t.next);
      fresh.epoch = t.epoch;
    }
    putBack(id, std::move(fresh));
    writeJSON(res, json{{"id", id}});
    return;
  }

  openSave s;
  if (!take(id, s)) {
    answerError(res, 500, "no unfinished save " + id);
    return;
  }
  std::uint64_t at = 0, end = 0;
  if (!formValue(req.query, "cancel").empty()) {
    drop(s);
    answerEmpty(res);
  } else if (number(formValue(req.query, "end"), end)) {
    if (end != s.written) {
      drop(s);
      answerError(res, 500, "save " + id + ": " + std::to_string(s.written) + " bytes written, not " + formValue(req.query, "end"));
    } else if (::close(s.fd) != 0) {
      answerError(res, 500, saveError("close", s.path, std::strerror(errno)));
    } else {
      writeJSON(res, json{{"path", s.path}});
    }
  } else if (number(formValue(req.query, "at"), at) && at == s.written) {
    // Count what arrives so that the end can check the total.
    std::uint64_t n = 0;
    bodyStream counted = [&](char* buf, std::size_t size) {
      chunk c = req.body ? req.body(buf, size) : chunk{};
      n += c.n;
      return c;
    };
    std::string err = copyBody(counted, s.fd);
    if (!err.empty()) {
      drop(s);
      answerError(res, 500, saveError("write", s.path, err));
      return;
    }
    s.written += n;
    putBack(id, std::move(s));
    answerEmpty(res);
  } else {
    drop(s);
    answerError(res, 500, "save " + id + ": part not at byte " + std::to_string(s.written));
  }
}

int abandonSaves() {
  std::map<std::string, openSave> all;
  {
    auto& t = table();
    std::lock_guard lock(t.mu);
    all.swap(t.open);
    ++t.epoch;  // saves at work in a request now are cancelled when they come back
  }
  for (auto& [id, s] : all) drop(s);
  return int(all.size());
}

}  // namespace lunvo
