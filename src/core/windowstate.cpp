/*
 * Turns the window's state into JSON and back, and checks a kept state against the monitors
 * present before the window opens with it. At start-up windowAtStart reads the file,
 * decodeWindowState checks the form of its members, and planWindow checks the size and works out
 * the place. A problem text from one of these steps ends the attempt, is logged once and leaves
 * the defaults in force. Nothing here is shared between calls.
 */
#include "core/windowstate.hpp"

#include <algorithm>
#include <cstdint>

#include "core/json.hpp"
#include "core/keptfile.hpp"
#include "core/log.hpp"

namespace lunvo {

namespace {

// Any size or place beyond this is no window of a real desktop.
constexpr long long coordinateLimit = 1 << 20;

// A whole number within ±coordinateLimit, or the problem with `key`.
std::string wholeNumber(const orderedJson& obj, const char* key, int& into, bool& present) {
  const orderedJson* v = fieldOf(obj, key);
  present = v != nullptr;
  // A missing member is no problem here: `into` keeps its default and the caller decides through
  // `present`.
  if (!v) return "";
  if (!v->is_number_integer()) return std::string(key) + ": not a whole number";
  // An unsigned value is capped before the cast, since one above the signed range could turn
  // negative: 2^63 becomes 1048577, one past the limit, and is refused below.
  long long n = v->is_number_unsigned() ? (long long)std::min<std::uint64_t>(v->get<std::uint64_t>(), coordinateLimit + 1)
                                        : v->get<long long>();
  if (n < -coordinateLimit || n > coordinateLimit) return std::string(key) + ": out of range";
  into = int(n);
  return "";
}

std::string sizeText(int w, int h) { return std::to_string(w) + " x " + std::to_string(h); }

}  // namespace

std::string encodeWindowState(const windowState& s) {
  json out = {{"width", s.width}, {"height", s.height}, {"maximized", s.maximized}, {"monitor", s.monitor}};
  if (s.offset) {
    out["x"] = s.offset->x;
    out["y"] = s.offset->y;
  }
  return encodeJSON(out);
}

decodedState decodeWindowState(std::string_view text) {
  orderedJson doc = orderedJson::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return {.problem = "not a JSON object"};
  windowState s;
  bool hasWidth = false, hasHeight = false, hasX = false, hasY = false;
  point at;
  struct number {
    const char* key;
    int* into;
    bool* present;
  };
  // The numbers are written straight into `s` and `at`; returning at the first problem discards
  // them, so no half-read state gets out. Zero or negative sizes pass here and are refused by
  // planWindow.
  for (number n : {number{"width", &s.width, &hasWidth}, number{"height", &s.height, &hasHeight},
                   number{"x", &at.x, &hasX}, number{"y", &at.y, &hasY}})
    if (std::string problem = wholeNumber(doc, n.key, *n.into, *n.present); !problem.empty()) return {.problem = problem};
  if (!hasWidth || !hasHeight) return {.problem = "no size"};
  // A corner needs both coordinates; with neither, the state is valid and has no place.
  if (hasX != hasY) return {.problem = "half a place"};
  if (hasX) s.offset = at;
  if (const orderedJson* m = fieldOf(doc, "maximized")) {
    if (!m->is_boolean()) return {.problem = "maximized: not true or false"};
    s.maximized = m->get<bool>();
  }
  if (const orderedJson* m = fieldOf(doc, "monitor")) {
    if (!m->is_string()) return {.problem = "monitor: not a text"};
    s.monitor = m->get<std::string>();
  }
  return {.state = s};
}

const monitorArea* monitorOf(const std::vector<monitorArea>& monitors, point at, int width, int height) {
  const monitorArea* best = monitors.empty() ? nullptr : &monitors.front();
  long long most = 0;
  for (const monitorArea& m : monitors) {
    long long w = std::min<long long>(at.x + width, m.x + m.width) - std::max(at.x, m.x);
    long long h = std::min<long long>(at.y + height, m.y + m.height) - std::max(at.y, m.y);
    // Both sides must be positive, since two negative ones would multiply to a positive area. With
    // monitors at x 0 and 1920, each 1920 wide, a window at 1800 and 1360 wide overlaps them by
    // 120 and 1240, so the second wins. On a tie the earlier one stays.
    if (w > 0 && h > 0 && w * h > most) {
      most = w * h;
      best = &m;
    }
  }
  return best;
}

startPlan planWindow(const windowState& s, const std::vector<monitorArea>& monitors) {
  if (s.width < minWindowWidth || s.height < minWindowHeight)
    return {.problem = "size " + sizeText(s.width, s.height) + " is below " + sizeText(minWindowWidth, minWindowHeight)};
  auto kept = std::find_if(monitors.begin(), monitors.end(), [&](const monitorArea& m) { return m.name == s.monitor; });
  const monitorArea* room = kept != monitors.end() ? &*kept : nullptr;
  // The kept monitor is gone, so the size is measured against the largest by area. With no
  // monitors at all, `room` stays null and only the minimum size is checked.
  if (!room)
    for (const monitorArea& m : monitors)
      if (!room || (long long)m.width * m.height > (long long)room->width * room->height) room = &m;
  if (room && (s.width > room->width || s.height > room->height))
    return {.problem = "size " + sizeText(s.width, s.height) + " is larger than the screen (" +
                       sizeText(room->width, room->height) + ")"};
  windowPlan plan{.width = s.width, .height = s.height, .maximized = s.maximized, .kept = true};
  if (s.offset && kept != monitors.end()) {
    // On the monitor as a whole: one that has shrunk since would leave the window partly off it.
    plan.at = point{std::clamp(kept->x + s.offset->x, kept->x, kept->x + kept->width - s.width),
                    std::clamp(kept->y + s.offset->y, kept->y, kept->y + kept->height - s.height)};
  }
  return {.plan = plan};
}

windowStart windowAtStart(const std::string& path, const std::vector<monitorArea>& monitors) {
  keptText file = readKept(path, windowStateLimit);
  // Neither text nor problem means there is no file, which is not worth a log line.
  if (!file.text && file.problem.empty()) return {};
  std::string problem = file.problem;
  if (file.text) {
    decodedState d = decodeWindowState(*file.text);
    if (d.state) {
      startPlan p = planWindow(*d.state, monitors);
      if (p.problem.empty()) return {.plan = p.plan, .state = *d.state};
      problem = p.problem;
    } else {
      problem = d.problem;
    }
  }
  logLine("window: ignored " + path + ": " + problem + "; the window opens at its default size");
  return {};
}

}  // namespace lunvo
