#pragma once
// Saves whose content reaches the app in parts, one request per part, so that no
// process ever holds a large file whole: the page reads its buffer or Blob a
// slice at a time and the core appends each slice to the file it reserved.
#include "core/http.hpp"

namespace lunvo {

// POST /api/save with the query parameter `stream`:
//   stream=start&name=N    reserves the file as a save would; answers {"id": ID}
//   stream=ID&at=K         appends the body, which must start at byte K; 204
//   stream=ID&end=K        closes the file, which must hold K bytes; {"path": P}
//   stream=ID&cancel=1     deletes the file; 204
// The file goes into `folder` as reserveDownload puts it. Any failure answers a text error 500, and a failed or unknown save leaves no
// file. A save left without a request for a minute is cancelled.
void routeSaveStream(request& req, response& res, const std::string& folder);

// Cancels every unfinished save (their page is gone); gives how many.
int abandonSaves();

}  // namespace lunvo
