#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace lunvo {

// Lexical tidy of a slash-separated path: repeated slashes, "." and ".." elements
// and a trailing slash are resolved in the text alone, without asking the file system.
std::string cleanPath(std::string_view p);

// Makes each missing folder of the absolute path `dir`, 0700 as the user's own
// state wants; gives the failure ("mkdir PATH: reason") at the first that cannot be made.
std::optional<std::string> makeFolders(const std::string& dir);

}  // namespace lunvo
