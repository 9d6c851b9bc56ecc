// The names under which saves are written: one path element a person can read as
// it is, within the file system's limit, and its numbered forms.
#include <string>
#include <string_view>
#include <utility>

#include "core/downloads.hpp"

namespace lunvo {

namespace {

// The code point of the UTF-8 sequence at s[i] and its length; a byte that starts
// no valid sequence stands alone (as U+FFFD).
std::pair<char32_t, std::size_t> codePointAt(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (len == 1) return {b, 1};
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  char32_t c = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return {0xFFFD, 1};
    c = c << 6 | (t & 0x3F);
  }
  return {c, len};
}

// Characters that hide or disguise part of a name: C0 and C1 controls, DEL, the
// line and paragraph separators, and the bidirectional marks, embeddings,
// overrides and isolates ("photo\u202Egnp.exe" would read "photoexe.png").
bool disguising(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// At most `max` bytes of s, never cutting a UTF-8 sequence in two.
std::string cutUTF8(const std::string& s, std::size_t max) {
  if (s.size() <= max) return s;
  std::size_t i = max;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return s.substr(0, i);
}

// stem + mid + ext within `limit` bytes: the stem is shortened first; an extension
// that would leave the stem less than half the room is shortened too.
std::string fit(const std::string& stem, const std::string& mid, std::string ext, std::size_t limit) {
  if (stem.size() + mid.size() + ext.size() <= limit) return stem + mid + ext;
  if (mid.size() + ext.size() > limit / 2) ext = cutUTF8(ext, limit / 2 - mid.size());
  return cutUTF8(stem, limit - mid.size() - ext.size()) + mid + ext;
}

}  // namespace

std::string cleanName(std::string_view requested, std::size_t limit) {
  std::string last(requested);
  for (char& c : last)
    if (c == '\\') c = '/';
  while (last.size() > 1 && last.back() == '/') last.pop_back();
  if (last != "/") {
    std::size_t slash = last.rfind('/');
    if (slash != std::string::npos) last.erase(0, slash + 1);
  }
  std::string name;
  for (std::size_t i = 0; i < last.size();) {
    auto [c, len] = codePointAt(last, i);
    if (!disguising(c)) name.append(last, i, len);
    i += len;
  }
  // A leading dot hides the file; a leading dash makes it read as an option.
  name.erase(0, name.find_first_not_of(".-"));
  if (name.empty() || name == "/") return "file";
  auto [stem, ext] = splitExt(name);
  return fit(stem, "", ext, limit);
}

std::pair<std::string, std::string> splitExt(const std::string& name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string numberedName(const std::string& stem, int n, const std::string& ext, std::size_t limit) {
  return fit(stem, " (" + std::to_string(n) + ")", ext, limit);
}

}  // namespace lunvo
