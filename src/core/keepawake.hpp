#pragma once
#include <array>
#include <functional>
#include <string_view>
#include <vector>

namespace lunvo {

// A view of the window's widget tree, enough for the keep-awake walk. The GTK
// adapter fills it over GtkWidget and WebKitWebView; tests fill it over a fake tree.
using viewRef = const void*;

struct viewTree {
  std::function<std::vector<viewRef>(viewRef)> children;  // in their order
  std::function<bool(viewRef)> isWebView;
  // Turns one engine switch of a web view on or off. A switch the installed
  // engine does not have is skipped without a message.
  std::function<void(viewRef, std::string_view name, bool on)> setSwitch;
};

// The engine switches that throttle or suppress a page that cannot be seen,
// turned off on every web view, in this order.
inline constexpr std::array<std::string_view, 3> keepAwakeSwitches = {
    "PageVisibilityBasedProcessSuppression",
    "HiddenPageDOMTimerThrottling",
    "HiddenPageDOMTimerThrottlingAutoIncreases",
};

// Depth-first walk, a view before its children: turns the switches off on every
// web view found (web views nested in web views included) and gives their count.
// A null view gives 0.
int wakeWebViews(const viewTree& tree, viewRef view);

// Walks the tree from `root` and writes the log line
// "Lunvo Remote: keep-awake on %d web view(s)" with the count.
int keepWebViewsAwake(const viewTree& tree, viewRef root);

}  // namespace lunvo
