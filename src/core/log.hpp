#pragma once
#include <string_view>

namespace lunvo {

// How much a log line matters, with the syslog priorities the journal keeps.
enum class priority { error = 3, warning = 4, notice = 5, info = 6 };

// Hands the line to the sink the desktop installed (the journal), else writes it
// to standard error as stderrLine does.
void logLine(std::string_view text, priority p = priority::info);
inline void logError(std::string_view text) { logLine(text, priority::error); }
inline void logWarning(std::string_view text) { logLine(text, priority::warning); }
inline void logNotice(std::string_view text) { logLine(text, priority::notice); }

// Writes "YYYY/MM/DD HH:MM:SS text" and a newline to standard error, local time.
void stderrLine(std::string_view text);

// Where every later line goes instead of standard error. Set once at start-up,
// before other threads log; nullptr puts standard error back.
using logSink = void (*)(priority, std::string_view text);
void setLogSink(logSink sink);

}  // namespace lunvo
