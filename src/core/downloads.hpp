#pragma once
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace lunvo {

// The longest file name in bytes on common file systems; saves ask the folder's own.
constexpr std::size_t nameLimit = 255;

// The name a save is written under: the last path element of the requested name
// (backslashes taken as slashes) without control characters, line separators and
// bidirectional controls, without leading dots and dashes, "file" when nothing is
// left, and shortened to `limit` bytes keeping its extension.
std::string cleanName(std::string_view name, std::size_t limit = nameLimit);

// Stem and extension (from the last ".", the dot included) of a cleaned name.
std::pair<std::string, std::string> splitExt(const std::string& name);

// The n-th numbered name, "stem (n)ext", its stem shortened to fit `limit` bytes.
std::string numberedName(const std::string& stem, int n, const std::string& ext, std::size_t limit = nameLimit);

struct saved {
  std::string path;  // absolute path of the new file; may be set alongside err
  std::string err;   // empty on success
};

struct reserved {
  std::string path;  // absolute path of the new, empty file
  int fd = -1;       // open for writing; -1 on failure
  std::string err;   // empty on success
};

// Creates a new empty file directly inside `folder` ($HOME/Downloads when empty)
// under the first free name among the cleaned name and its numbered forms; the
// caller closes fd. A missing folder is made, its parents never.
reserved reserveDownload(std::string_view name, const std::string& folder = "");

// Every save error reads "step path: reason", lower-case, with the path's control
// bytes written as \xNN so that nothing a page chose comes back raw.
std::string saveError(std::string_view step, std::string_view path, std::string reason);

// Copies the whole body into fd; gives the reason of the first failure, or "".
std::string copyBody(const bodyStream& body, int fd);

// Streams `body` into a new file reserved as above. Never replaces or writes
// through anything that exists; a failed copy leaves no file.
saved saveDownload(std::string_view name, const bodyStream& body, const std::string& folder = "");

}  // namespace lunvo
