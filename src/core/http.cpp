/*
 * Helpers around request and response values: header access that ignores ASCII letter case,
 * bounded reading of a body stream, and filling in answers. Streams are pulled, so a reader calls
 * until a chunk has n == 0.
 */
#include "core/http.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <strings.h>
#include <thread>

namespace lunvo {

static bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void response::setHeader(std::string_view name, std::string_view value) {
  std::erase_if(headers, [&](const auto& h) { return sameName(h.first, name); });
  headers.emplace_back(name, value);
}

const std::string* response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (sameName(h.first, name)) return &h.second;
  return nullptr;
}

std::string readBody(const bodyStream& body, std::size_t limit) {
  std::string out;
  if (!body) return out;
  char buf[16384];
  while (out.size() < limit) {
    // The request shrinks to what is left: with a limit of 20000, a full first pull takes 16384
    // bytes and the next asks for at most 3616.
    chunk c = body(buf, std::min(sizeof buf, limit - out.size()));
    if (c.n == 0) break;  // end of body, or a read error: keep what was read
    out.append(buf, c.n);
  }
  return out;
}

bodyStream memoryBody(std::string data) {
  // Copies of the returned function share this position, so bytes read through one copy are gone
  // for the others.
  auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(data), 0);
  return [state](char* buf, std::size_t size) {
    auto& [bytes, pos] = *state;
    std::size_t n = std::min(size, bytes.size() - pos);
    std::memcpy(buf, bytes.data() + pos, n);
    pos += n;
    return chunk{n, {}};
  };
}

void startAfter(response& res) {
  // The exchange empties res.after, so a second call starts nothing.
  if (res.after) std::thread(std::exchange(res.after, nullptr)).detach();
}

void answerEmpty(response& res) {
  res.status = 204;
  res.body.clear();
}

void answerError(response& res, int status, std::string_view message) {
  res.status = status;
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.setHeader("X-Content-Type-Options", "nosniff");
  res.body.assign(message);
  res.body.push_back('\n');
}

}  // namespace lunvo
