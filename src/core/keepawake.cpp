/*
 * Recursively switches off background throttling in a widget tree's web views and logs how many it
 * reached.
 */
#include "core/keepawake.hpp"

#include <string>

#include "core/log.hpp"
#include "core/product.hpp"

namespace lunvo {

int wakeWebViews(const viewTree& tree, viewRef view) {
  if (!view) return 0;
  int count = 0;
  if (tree.isWebView(view)) {
    for (std::string_view name : keepAwakeSwitches) tree.setSwitch(view, name, false);
    ++count;
  }
  // Adds the subtree counts: a web view holding one nested web view gives 2.
  for (viewRef child : tree.children(view)) count += wakeWebViews(tree, child);
  return count;
}

int keepWebViewsAwake(const viewTree& tree, viewRef root) {
  int count = wakeWebViews(tree, root);
  logLine(std::string(productName) + ": keep-awake on " + std::to_string(count) + " web view(s)");
  return count;
}

}  // namespace lunvo
