#pragma once
// Saving a file the page hands over into the download folder: its name, the
// exclusive reservation of a partial file, the copy and the final rename.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "core/result.hpp"

namespace lunvo {

// The longest file name in bytes on common file systems; saves ask the folder's own.
constexpr std::size_t nameLimit = 255;

// A file being written stands under its name and this suffix until it is complete.
constexpr std::string_view partSuffix = ".part";

// The name a save is written under: the last path element of the requested name
// (backslashes taken as slashes) without control characters, line separators,
// bidirectional controls and invisible characters (zero-width, blank lookalikes),
// without leading dots and dashes, "file" when nothing is left, and shortened to
// `limit` bytes keeping its extension.
std::string cleanName(std::string_view name, std::size_t limit = nameLimit);

// True when a requested name is text that can be written as it is: valid UTF-8
// without U+FFFD, the mark of a name that a page could not encode.
bool encodableName(std::string_view name);

// Stem and extension (from the last ".", the dot included) of a cleaned name.
std::pair<std::string, std::string> splitExt(const std::string& name);

// The n-th numbered name, "stem (n)ext", its stem shortened to fit `limit` bytes.
std::string numberedName(const std::string& stem, int n, const std::string& ext, std::size_t limit = nameLimit);

struct reservation {
  std::string path;  // absolute path of the new, empty partial file, "NAME.part"
  int fd = -1;       // open for writing
};

// Creates a new empty partial file "NAME.part" directly inside `folder`
// ($HOME/Downloads when empty), where NAME is the first among the cleaned name and
// its numbered forms under which neither NAME nor NAME.part exists; the caller
// closes fd. A missing folder is made, its parents never. `size`, when known, must
// fit in the folder's free space with the margin to spare.
result<reservation> reserveDownload(std::string_view name, const std::string& folder = "", std::uint64_t size = 0);

// Gives a complete partial file its name: NAME.part becomes NAME, or the first free
// numbered form when NAME has been taken meanwhile; nothing is ever replaced and no
// link is followed. The partial file must be a regular file. Gives the final path,
// or the failure (the partial file is then removed).
result<std::string> finishDownload(const std::string& partPath);

// Free space that writing a save always leaves on the download folder's disk:
// a save that would go below it stops and leaves no file.
std::uint64_t freeSpaceMargin();
void setFreeSpaceMargin(std::uint64_t bytes);

// Every save failure reads "step path: reason", lower-case, with the path's control
// bytes written as \xNN so that nothing a page chose comes back raw.
failure saveError(step at, std::string_view path, std::string reason);

// Copies the whole body into fd, the file at `path`; fails (step::write) at the
// first read or write failure, or when the disk's free space falls below the margin.
result<> copyBody(const bodyStream& body, int fd, std::string_view path);

// Streams `body` into a partial file reserved as above and gives it its name once
// complete. Never replaces or writes through anything that exists; a failed copy
// leaves no file. Gives the final path.
result<std::string> saveDownload(std::string_view name, const bodyStream& body, const std::string& folder = "");

}  // namespace lunvo
