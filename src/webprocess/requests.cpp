// Loaded by WebKit into the web process that runs the app's page and its session
// frames: every network request a session page sends passes its budget here,
// before it can reach the network process that all pages share; what is over it is
// cancelled (the page sees a network error). The app's own page and what it loads
// never count.
#include <webkit/webkit-web-process-extension.h>

#include <regex>
#include <string>

#include "core/log.hpp"
#include "core/request_budget.hpp"
#include "desktop/glib/journal.hpp"

namespace {

constexpr const char* appOrigin = "lunvo://app";

lunvo::requestBudget& budget() {  // the web process's main thread only
  static lunvo::requestBudget b;
  return b;
}

// The session code in a session page's address, for the log; never the raw text.
std::string pageName(const std::string& referer) {
  static const std::regex code(R"(/app/rt/([A-Z2-9]{6})(?:[?#]|$))");
  std::smatch m;
  if (std::regex_search(referer, m, code)) return "session page " + m[1].str();
  return referer.empty() ? "a session page sending no Referer" : "a session page";
}

gboolean onSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* ref = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  std::string referer = ref ? ref : "";
  if (!lunvo::budgeted(uri ? uri : "", referer, appOrigin)) return FALSE;
  auto told = lunvo::requestBudget::began::none;
  if (budget().allow(referer, lunvo::requestBudget::clock::now(), told)) return FALSE;
  if (told == lunvo::requestBudget::began::page)
    lunvo::logWarning("requests: " + pageName(referer) + " sends more than 50 a second; cancelling the rest");
  else if (told == lunvo::requestBudget::began::all)
    lunvo::logWarning("requests: session pages send more than 100 a second together; cancelling the rest");
  return TRUE;
}

void onPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
  // The web process has the app's standard error: its lines go where the app's go.
  lunvo::desktop::logToJournalUnlessTerminal();
  g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
}
