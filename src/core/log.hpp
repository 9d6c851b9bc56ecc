#pragma once
#include <string_view>

namespace lunvo {

// Writes "YYYY/MM/DD HH:MM:SS text" and a newline to standard error, local time.
void logLine(std::string_view text);

}  // namespace lunvo
