#pragma once
// The window's state kept between runs: its size, whether it was maximised, and
// where it stood on which monitor, and the limits a kept state must meet before
// the next start uses it. Sizes and places are in application pixels (a scaled
// display's device pixels divided by its scale).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lunvo {

inline constexpr int defaultWindowWidth = 1360, defaultWindowHeight = 860;
inline constexpr int minWindowWidth = 720, minWindowHeight = 480;
// A kept state is a few dozen bytes; a larger file is not ours.
inline constexpr std::size_t windowStateLimit = 4096;

struct point {
  int x = 0, y = 0;
  bool operator==(const point&) const = default;
};

// A monitor as the desktop lists it: its connector's name ("HDMI-1", "" when the
// desktop gives none) and its area in the desktop's layout.
struct monitorArea {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
};

// What is kept. The place is the window's top-left corner relative to its
// monitor's, so that it follows the monitor when the monitors are arranged anew;
// there is none where the desktop does not let windows place themselves (Wayland).
struct windowState {
  int width = defaultWindowWidth, height = defaultWindowHeight;
  bool maximized = false;
  std::string monitor;
  std::optional<point> offset;
  bool operator==(const windowState&) const = default;
};

// How the window opens: its size and state, and where (nothing: centred, or
// wherever the desktop puts it). `kept` tells a kept state from the defaults.
struct windowPlan {
  int width = defaultWindowWidth, height = defaultWindowHeight;
  bool maximized = false;
  std::optional<point> at;
  bool kept = false;
  bool operator==(const windowPlan&) const = default;
};

// The state as it is written to the file: one JSON object and a newline.
std::string encodeWindowState(const windowState& s);

// The state a file holds, or the problem that makes it unusable ("not a JSON
// object", "width: not a whole number", ...). Members it does not know are left alone.
struct decodedState {
  std::optional<windowState> state;
  std::string problem;
};
decodedState decodeWindowState(std::string_view text);

// The plan for a kept state on the monitors there are now. A size below the
// smallest the window takes, or larger than its monitor (the kept one, or when
// that is gone the largest there is), gives the defaults and the problem. The
// place holds only while the kept monitor is there, moved onto it when the
// monitor has shrunk; otherwise the window is centred.
struct startPlan {
  windowPlan plan;
  std::string problem;
};
startPlan planWindow(const windowState& s, const std::vector<monitorArea>& monitors);

// The monitor that holds most of the window at `at` with the given size; the
// first one when none holds any of it, nullptr when there are none.
const monitorArea* monitorOf(const std::vector<monitorArea>& monitors, point at, int width, int height);

// At start-up: the plan from the file at `path` (the defaults when there is none),
// with one log line when a file is there but cannot be used, and the state the
// window starts from (the kept one when it is used, else the defaults).
struct windowStart {
  windowPlan plan;
  windowState state;
};
windowStart windowAtStart(const std::string& path, const std::vector<monitorArea>& monitors);

}  // namespace lunvo
