#pragma once
// Saves from the page: each file is written under its partial name and takes its
// own name only when complete. Every unfinished save belongs to the tab that asked
// for it, is cancelled with that tab, and is removed when left idle. Large contents
// reach the app in parts, one request per part, so that no process ever holds a
// large file whole: the page reads its buffer or Blob a slice at a time and the
// core appends each slice to the file it reserved.
#include <chrono>
#include <string>

#include "core/http.hpp"

namespace lunvo {

// POST /api/save, all answering a text error 500 on failure, with no file left:
//   name=N&tab=T            the body is the whole file; {"path": P}
//   stream=start&name=N&tab=T&size=S
//                           reserves the file as a whole save does (S, when given,
//                           must fit the free space); {"id": ID}
//   stream=ID&at=K          appends the body, which must start at byte K; 204
//   stream=ID&end=K         completes the file, which must hold K bytes; {"path": P}
//   stream=ID&cancel=1      removes the file; 204
//   closed=T                tab T is gone: its unfinished saves and the engine's
//                           downloads from it are cancelled and removed; 204
// T names the tab (its session code); a tab has at most one save unfinished at a
// time. Files go into `folder` as reserveDownload puts them. A streamed save left
// without a request for the idle limit is removed by a timer.
void routeSaves(request& req, response& res, const std::string& folder);

// Cancels and removes every unfinished save and engine download (the page is gone,
// or the app quits); gives how many.
int abandonSaves();
// Cancels and removes the unfinished saves and engine downloads of tab T (its
// session code); gives how many.
int cancelTabSaves(const std::string& tab);

// How long a streamed save may wait for its next request (a minute; tests shorten it).
void setSaveIdleLimit(std::chrono::milliseconds limit);

}  // namespace lunvo
