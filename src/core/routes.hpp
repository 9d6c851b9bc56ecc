#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/http.hpp"
#include "core/shell.hpp"

namespace lunvo {

using handler = std::function<void(request&, response&)>;

struct route {
  std::string path;
  handler fn;
  // Its GET only reads the shell record: cheap enough to answer on the thread
  // that takes the request (the desktop's main thread) instead of a worker.
  bool mainThreadGET = false;
};

// Dispatches on the exact path alone; every other path goes to the embedded files.
struct routeTable {
  std::vector<route> routes;
};

// Builds the local API over the shell record: the /api/... paths, then the files at "/".
routeTable buildRoutes(shell& s);

// Answers one request. Handlers never throw out of here: an unexpected failure
// becomes a 500 text error.
response serve(const routeTable& t, request& req);

// Whether the request may be answered where it was taken rather than on a worker:
// a GET of a route that says so, or a path of no route (an embedded file or a
// 404, both from memory). A request with a body is always read on a worker.
bool answersOnMainThread(const routeTable& t, const request& req);

// The embedded files at "/": "/" is index.html, content type by extension, 404 otherwise.
void serveFile(const request& req, response& res);

// The handlers of the local API, one per path.
void routeInfo(shell& s, request& req, response& res);
void routeOpens(shell& s, request& req, response& res);
void routeClipboard(shell& s, request& req, response& res);
void routeSave(shell& s, request& req, response& res);
void routeNotify(shell& s, request& req, response& res);
void routeConsole(shell& s, request& req, response& res);
void routeTitle(shell& s, request& req, response& res);
void routeUpdate(shell& s, request& req, response& res);
void routeZoom(shell& s, request& req, response& res);

// Body limits of the routes that read text.
constexpr std::size_t clipboardLimit = 1048576;
constexpr std::size_t titleLimit = 300;
constexpr std::size_t notifyLimit = 8192;

// Title and body of a notification request, and the page's id of the tab it is
// about; members that do not decode stay empty.
struct noteRequest {
  std::string Title;
  std::string Body;
  std::string Tab;
  bool Folder = false;  // about files written: a click shows the download folder
};
// A tab id longer than this is no id the page makes, and is dropped.
constexpr std::size_t tabIDLimit = 64;
noteRequest decodeNote(std::string_view body);

// "lunvo-remote-HHMMSS.mmm" for a time of day in milliseconds since local midnight.
std::string noteID(long long msOfDay);
long long localMsOfDay();
// The time of day for the next notification's id after one sent at `last` (-1 for
// none): `now`, or a millisecond after `last` when that is less than a second
// ahead of now, so that no two notifications share an id.
long long nextNoteMs(long long now, long long last);
// Sends a notification named for this moment's time of day; `tab` as notifier::send.
void notifyNow(shell& s, const std::string& title, const std::string& body, const std::string& tab = "",
               bool folder = false);

}  // namespace lunvo
