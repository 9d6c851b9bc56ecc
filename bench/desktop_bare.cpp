// The baseline of the desktop benchmark: a bare WebKitGTK window loading the same
// page from the same in-process scheme, with nothing else (no GApplication, menu,
// notifications, keep-awake or worker tasks). Requests are answered on the main
// thread by the core's route table. An optional launch link (argv[1]) is queued
// so the page opens the same session tab as the app, collected as soon as the
// page has loaded as the app does; with --static the window shows a page without
// scripts instead, the floor of an idle window; with --page URL it loads that
// page itself (a session page without the app's page around it). Prints
// "bench: page loaded" on standard error when the page's first load has finished.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "core/links.hpp"
#include "core/routes.hpp"

using namespace lunvo;

static void answer(WebKitURISchemeRequest* r, gpointer data) {
  auto* routes = static_cast<routeTable*>(data);
  request req;
  const char* method = webkit_uri_scheme_request_get_http_method(r);
  req.method = method ? method : "GET";
  req.path = webkit_uri_scheme_request_get_path(r);
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(r)) {
    std::string body;
    char buf[16384];
    gssize n;
    while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0) body.append(buf, std::size_t(n));
    g_object_unref(in);
    req.body = memoryBody(std::move(body));
  }
  response res = serve(*routes, req);
  GInputStream* body = g_memory_input_stream_new_from_data(g_memdup2(res.body.data(), res.body.size()),
                                                           gssize(res.body.size()), g_free);
  WebKitURISchemeResponse* out = webkit_uri_scheme_response_new(body, gint64(res.body.size()));
  webkit_uri_scheme_response_set_status(out, guint(res.status), nullptr);
  if (const std::string* type = res.header("Content-Type")) webkit_uri_scheme_response_set_content_type(out, type->c_str());
  webkit_uri_scheme_request_finish_with_response(r, out);
  g_object_unref(out);
  g_object_unref(body);
}

int main(int argc, char** argv) {
  gtk_init();
  static shell s;
  s.cfg = buildSettings();
  s.cfg.console = BENCH_CONSOLE;
  static routeTable routes = buildRoutes(s);
  bool still = argc > 1 && std::string_view(argv[1]) == "--static";
  const char* page = argc > 2 && std::string_view(argv[1]) == "--page" ? argv[2] : nullptr;
  static bool queued = argc > 1 && !still && !page && open(s, argv[1]);

  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(ctx, "lunvo", answer, &routes, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "lunvo");
  webkit_security_manager_register_uri_scheme_as_display_isolated(sm, "lunvo");

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GtkWindow* win = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(win, "bare");
  gtk_window_set_default_size(win, 1360, 860);
  GtkWidget* view = webkit_web_view_new();
  gtk_window_set_child(win, view);
  g_signal_connect_swapped(win, "destroy", G_CALLBACK(g_main_loop_quit), loop);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                     if (e != WEBKIT_LOAD_FINISHED) return;
                     std::fprintf(stderr, "bench: page loaded\n");
                     if (std::exchange(queued, false))
                       webkit_web_view_evaluate_javascript(v, "pollOpens()", -1, nullptr, nullptr, nullptr, nullptr, nullptr);
                   }), nullptr);
  if (page)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page);
  else if (still)
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><body style=\"background:#0b1424;color:#e6edf6\"><p>Lunvo Remote</p>",
                              nullptr);
  else
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "lunvo://app/");
  gtk_window_present(win);
  g_main_loop_run(loop);
  return 0;
}
