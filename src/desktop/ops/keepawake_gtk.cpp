// Keep-awake over GTK: the core's walk, with the widget tree as its view tree and
// WebKit's feature switches as the switches. Linux does not nap processes, so
// there is no process activity to begin.
#include <string>

#include "core/keepawake.hpp"
#include "core/log.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

GtkWidget* widget(viewRef v) { return GTK_WIDGET(const_cast<void*>(v)); }

viewTree gtkTree() {
  return {
      .children = [](viewRef v) {
        std::vector<viewRef> out;
        for (GtkWidget* c = gtk_widget_get_first_child(widget(v)); c; c = gtk_widget_get_next_sibling(c))
          out.push_back(c);
        return out;
      },
      .isWebView = [](viewRef v) { return WEBKIT_IS_WEB_VIEW(widget(v)) != FALSE; },
      .setSwitch = [](viewRef v, std::string_view name, bool on) {
        // A feature this WebKit does not have is skipped, but never quietly:
        // without it hidden session pages are slowed down.
        if (!setFeature(WEBKIT_WEB_VIEW(widget(v)), name, on))
          logWarning("WARNING keep-awake: this WebKit has no feature " + std::string(name) +
                  "; session pages will be throttled while the window is hidden");
      },
  };
}

}  // namespace

bool setFeature(WebKitWebView* view, std::string_view name, bool on) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  WebKitFeature* found = nullptr;
  for (gsize i = 0; i < webkit_feature_list_get_length(all) && !found; ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (name == webkit_feature_get_identifier(f)) found = f;
  }
  if (found) webkit_settings_set_feature_enabled(webkit_web_view_get_settings(view), found, on);
  webkit_feature_list_unref(all);
  return found != nullptr;
}

void keepViewAwake(WebKitWebView* view) { wakeWebViews(gtkTree(), view); }

void keepAwake(GtkWindow* win) {
  if (!win) return;
  // Widgets belong to the main thread; the walk runs there after its current work.
  postToMain([win] { keepWebViewsAwake(gtkTree(), win); });
}

}  // namespace lunvo::desktop
