/*
 * Builds a script that runs every media check in the page, and turns its JSON answer into one log
 * line.
 */
#include "core/media.hpp"

#include "core/json.hpp"

namespace lunvo {

std::string mediaProbeScript() {
  std::string s = "(() => { const ask = f => { try { return !!f(); } catch (e) { return false; } }; return JSON.stringify({";
  for (const auto& c : mediaChecks) {
    // dump() quotes the name, since a bare H.264 is no valid object key.
    s += json(std::string(c.name)).dump() + ": ask(() => " + std::string(c.test) + "), ";
  }
  s += "}); })()";
  return s;
}

std::optional<std::string> mediaLine(std::string_view answer) {
  json v = json::parse(answer, nullptr, false);
  // Without exceptions, bad JSON gives a discarded value, which fails the object test.
  if (!v.is_object()) return std::nullopt;
  std::string line = "media:";
  for (const auto& c : mediaChecks) {
    auto it = v.find(std::string(c.name));
    if (it == v.end() || !it->is_boolean()) return std::nullopt;
    line += (&c == mediaChecks.data() ? " " : ", ") + std::string(c.name) + (it->get<bool>() ? " yes" : " no");
  }
  return line;
}

}  // namespace lunvo
