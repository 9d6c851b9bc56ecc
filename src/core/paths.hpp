#pragma once
#include <string>
#include <string_view>

namespace lunvo {

// Lexical tidy of a slash-separated path: repeated slashes, "." and ".." elements
// and a trailing slash are resolved in the text alone, without asking the file system.
std::string cleanPath(std::string_view p);

}  // namespace lunvo
