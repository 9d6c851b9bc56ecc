// The names under which saves are written: one path element a person can read as
// it is, within the file system's limit, and its numbered forms.
#include <string>
#include <string_view>
#include <utility>

#include "core/saving.hpp"
#include "core/text.hpp"

namespace lunvo {

namespace {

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
    if (!disguising(c) && !invisible(c)) name.append(last, i, len);
    i += len;
  }
  // A leading dot hides the file; a leading dash makes it read as an option.
  name.erase(0, name.find_first_not_of(".-"));
  if (name.empty() || name == "/") return "file";
  auto [stem, ext] = splitExt(name);
  return fit(stem, "", ext, limit);
}

bool encodableName(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    auto [c, len] = codePointAt(name, i);
    if (c == U'\uFFFD') return false;  // invalid UTF-8 reads as U+FFFD as well
    i += len;
  }
  return true;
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
