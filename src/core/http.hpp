#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lunvo {

// One pull from a request body: n bytes were placed in the caller's buffer.
// n == 0 with an empty err is the end of the body; a non-empty err is a read failure.
struct chunk {
  std::size_t n = 0;
  std::string err;
};

// The request body as a stream: each call fills at most `size` bytes of `buf`.
// An empty function is an empty body.
using bodyStream = std::function<chunk(char* buf, std::size_t size)>;

using headerList = std::vector<std::pair<std::string, std::string>>;

struct request {
  std::string method;
  std::string path;   // decoded path, starting with "/"
  std::string query;  // raw query, without "?"
  headerList headers;
  bodyStream body;
};

struct response {
  int status = 200;
  headerList headers;
  std::string body;
  // Work that must not delay the answer (the restart): whoever sends the answer
  // hands it to startAfter once the answer is out.
  std::function<void()> after;

  void setHeader(std::string_view name, std::string_view value);
  const std::string* header(std::string_view name) const;
};

// Reads the body up to `limit` bytes; bytes past the limit are never read.
// A read failure ends the reading and what was read so far is kept.
std::string readBody(const bodyStream& body, std::size_t limit);

// Starts res.after, if any, on a detached task of its own.
void startAfter(response& res);

// A body stream over bytes held in memory (tests, and bodies already collected).
bodyStream memoryBody(std::string data);

// The three answer forms of the local API.
void answerEmpty(response& res);
void answerError(response& res, int status, std::string_view message);

}  // namespace lunvo
