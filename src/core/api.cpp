// The routes of the local API.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/saving.hpp"
#include "core/json.hpp"
#include "core/form.hpp"
#include "core/log.hpp"
#include "core/product.hpp"
#include "core/routes.hpp"
#include "core/saves.hpp"
#include "core/text.hpp"

namespace lunvo {

void routeInfo(shell& s, request&, response& res) {
  writeJSON(res, json{{"console", s.cfg.console}, {"version", s.cfg.version}});
}

void routeOpens(shell& s, request&, response& res) {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(s.mu);
    if (!s.restarting) taken.swap(s.opens);  // during a restart they are the new start's
  }
  writeJSON(res, json(taken));  // an empty list is written as []
}

void routeClipboard(shell& s, request& req, response& res) {
  if (req.method == "POST") {
    std::string text = readBody(req.body, clipboardLimit);
    s.app->setClipboardText(text);
    answerEmpty(res);
    return;
  }
  writeJSON(res, json{{"text", s.app->clipboardText()}});
}

void routeSave(shell& s, request& req, response& res) {
  if (req.method != "POST") {
    answerError(res, 405, "POST");
    return;
  }
  routeSaves(req, res, s.downloads);
}

noteRequest decodeNote(std::string_view body) {
  noteRequest note;
  auto value = firstJSON(mendUnicode(body));
  if (!value || !value->is_object()) return note;
  auto take = [&](std::string_view field, std::string& into) {
    const orderedJson* v = fieldOf(*value, field);
    if (v && v->is_string()) into = v->get<std::string>();
  };
  take("Title", note.Title);
  take("Body", note.Body);
  take("Tab", note.Tab);
  const orderedJson* folder = fieldOf(*value, "Folder");
  note.Folder = folder && *folder == true;
  if (note.Tab.size() > tabIDLimit) note.Tab.clear();
  return note;
}

std::string noteID(long long ms) {
  char id[40];
  std::snprintf(id, sizeof id, "lunvo-remote-%02lld%02lld%02lld.%03lld", ms / 3600000 % 24, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return id;
}

long long localMsOfDay() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  return ((tm.tm_hour * 60LL + tm.tm_min) * 60 + tm.tm_sec) * 1000 + ms;
}

long long nextNoteMs(long long now, long long last) {
  constexpr long long day = 24 * 3600 * 1000;
  if (last < 0 || (last - now + day) % day >= 1000) return now;
  return (last + 1) % day;
}

// The notification service shows one sent under an id already in use in place of
// the earlier one: two in the same millisecond would show as one.
void notifyNow(shell& s, const std::string& title, const std::string& body, const std::string& tab, bool folder) {
  long long last = s.lastNote.load(), ms = 0;
  do ms = nextNoteMs(localMsOfDay(), last);
  while (!s.lastNote.compare_exchange_weak(last, ms));
  s.notes->send(noteID(ms), title, body, tab, folder);
}

// A title shows as one plain line: no control, bidirectional or invisible
// characters, whatever the page was handed by a session page.
void routeNotify(shell& s, request& req, response& res) {
  noteRequest note = decodeNote(readBody(req.body, notifyLimit));
  notifyNow(s, plainText(note.Title), note.Body, note.Tab, note.Folder);
  answerEmpty(res);
}

// A launch the gate dropped is answered as such, never as done.
void routeConsole(shell& s, request&, response& res) {
  if (s.app->openConsole(staffURL(s.cfg))) answerEmpty(res);
  else answerError(res, 429, "the console was opened less than a second ago");
}

// The page keeps its titles within the limit; what a session page put in the
// name shows as one plain line. The query names the tab in front: `frame`, the
// index of its frame among the page's frames, and `name`.
void routeTitle(shell& s, request& req, response& res) {
  s.win->setTitle(plainText(readBody(req.body, titleLimit)));
  form f = decodeForm(req.query);
  std::string frame = f.get("frame");
  int index = -1;
  if (!frame.empty() && frame.size() < 6 && frame.find_first_not_of("0123456789") == std::string::npos)
    index = std::stoi(frame);
  s.win->setFront(index, plainText(cutUTF8(f.get("name"), titleLimit)));
  answerEmpty(res);
}

void routeZoom(shell& s, request&, response& res) {
  s.win->toggleZoom();
  answerEmpty(res);
}

void routeUpdate(shell& s, request& req, response& res) {
  std::string updated;
  {
    std::lock_guard lock(s.mu);
    updated = s.updated;
  }
  if (req.method == "POST" && !updated.empty()) {
    answerEmpty(res);
    // The restart runs after the answer is out, on a task of the server's choosing.
    res.after = [&s] {
      if (s.relaunch) s.relaunch();
    };
    return;
  }
  writeJSON(res, json{{"updated", updated}});
}

}  // namespace lunvo
