// The page's requests to the app's own scheme, answered in-process by the route
// table. WebKit calls the handler on the main thread; each request is served on a
// worker (the body read there) and finished back on the main thread.
#include <strings.h>

#include "desktop/desktop.hpp"
#include "desktop/glib/request_glib.hpp"
#include "desktop/glib/workers.hpp"

namespace lunvo::desktop {

namespace {

void finish(WebKitURISchemeRequest* r, response& res) {
  GBytes* bytes = g_bytes_new(res.body.data(), res.body.size());
  GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
  // Length 0 with an empty stream is how a 204 must be answered.
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(body, gint64(res.body.size()));
  webkit_uri_scheme_response_set_status(out, guint(res.status), soup_status_get_phrase(guint(res.status)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : res.headers) {
    // A document needs its content type set on the response as well as in the headers.
    if (strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(out, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(out, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(r, out);
  g_object_unref(out);
  g_object_unref(body);
  g_bytes_unref(bytes);
}

// The pages' messages to one another through the app (session_views.cpp): at
// most 64 KiB of JSON, read here at once.
bool answersViews(mainWindow& w, WebKitURISchemeRequest* r, request& req) {
  if (req.path != "/api/view" && req.path != "/api/tab") return false;
  int status = 404;
  answerViewRequest(w, webkit_uri_scheme_request_get_web_view(r), req.path, readBody(req.body, tabReportLimit + 1), status);
  response res;
  res.status = status;
  finish(r, res);
  return true;
}

void onRequest(WebKitURISchemeRequest* r, gpointer data) {
  auto& w = *static_cast<mainWindow*>(data);
  const routeTable* routes = &w.routes;
  // The body must be taken here, on the main thread, and read on the worker.
  GInputStream* in = webkit_uri_scheme_request_get_http_body(r);
  request req = translateRequest(webkit_uri_scheme_request_get_http_method(r), webkit_uri_scheme_request_get_uri(r),
                                 webkit_uri_scheme_request_get_http_headers(r), in);
  if (answersViews(w, r, req)) {
    if (in) g_object_unref(in);
    return;
  }
  // What the route table marks as cheap is answered here at once; everything
  // else is served on a worker.
  if (!in && answersOnMainThread(*routes, req)) {
    response res = serve(*routes, req);
    finish(r, res);
    startAfter(res);
    return;
  }
  if (in) g_object_unref(in);
  g_object_ref(r);
  onWorker(w.work, [r, routes, req = std::move(req)]() mutable {
    auto res = std::make_shared<response>(serve(*routes, req));
    req.body = nullptr;  // drop the stream on the worker, not on the main thread's time
    postToMain([r, res] {
      finish(r, *res);
      g_object_unref(r);
      startAfter(*res);  // work that waits for the answer to be out (the restart)
    });
  });
}

}  // namespace

void registerScheme(WebKitWebContext* ctx, mainWindow& w) {
  webkit_web_context_register_uri_scheme(ctx, appScheme, onRequest, &w, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  // Secure: the page is a secure context and may frame loopback and https pages.
  webkit_security_manager_register_uri_scheme_as_secure(sm, appScheme);
  // Display-isolated: no page of another origin (a session page in a frame
  // included) can load, fetch, post a form to or navigate to this scheme, so
  // the local API has no caller but the app's own page.
  webkit_security_manager_register_uri_scheme_as_display_isolated(sm, appScheme);
}

}  // namespace lunvo::desktop
