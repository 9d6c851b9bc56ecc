// The media platform of the session pages: the web view's settings for Media
// Source, media streams and WebRTC, the answer to camera and microphone
// requests, and the start-up line that says what the engine offers.
#include <string>

#include "core/log.hpp"
#include "core/media.hpp"
#include "desktop/desktop.hpp"

namespace lunvo::desktop {

namespace {

// Session frames get no camera, microphone or screen: their permission list
// does not name them, so the engine refuses them before asking us, and a
// request that still reaches the view (our own page, or a frame the list ever
// opens up) is refused here. The view's requests carry no origin to tell the
// console's pages from others, so nothing is granted. Device labels go with
// the devices.
gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* req, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(req)) {
    logNotice("media: refused a page the camera, microphone or screen");
    webkit_permission_request_deny(req);
    return TRUE;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(req)) {
    webkit_permission_request_deny(req);
    return TRUE;
  }
  return FALSE;  // everything else keeps the view's own answer
}

void onProbed(GObject* view, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &err);
  if (!v) {
    logWarning(std::string("media: cannot ask the engine: ") + (err ? err->message : "no answer"));
    if (err) g_error_free(err);
    return;
  }
  char* text = jsc_value_is_string(v) ? jsc_value_to_string(v) : nullptr;
  auto line = mediaLine(text ? text : "");
  logLine(line ? *line : "media: cannot ask the engine: unreadable answer");
  g_free(text);
  g_object_unref(v);
}

// Asked once, in the app's page as soon as it has loaded: the session frames
// share its settings and its engine. The probe runs in a world of its own, out
// of reach of the page's script.
void probe(WebKitWebView* view) {
  std::string script = mediaProbeScript();
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, "lunvo-media", nullptr, nullptr, onProbed, nullptr);
}

}  // namespace

void mediaSettings(WebKitWebView* view) {
  WebKitSettings* s = webkit_web_view_get_settings(view);
  // They cost nothing where the engine was built without the backend.
  webkit_settings_set_enable_mediasource(s, TRUE);
  webkit_settings_set_enable_media_stream(s, TRUE);
  webkit_settings_set_enable_webrtc(s, TRUE);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), nullptr);
}

void setUpMedia(mainWindow& w) {
  w.strip.page.onFirstLoaded.push_back([view = w.view] { probe(view); });
}

}  // namespace lunvo::desktop
