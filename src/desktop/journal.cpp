// Log lines as journal records through GLib's journal writer: the desktop layer
// links GLib already, and its writer speaks the journal's native protocol (large
// records through a memory file) without another library.
#include "desktop/journal.hpp"

#include <glib.h>
#include <unistd.h>

#include <string>

#include "core/log.hpp"

namespace lunvo::desktop {

namespace {

bool linesToo = false;  // standard error gets the line as well as the journal

GLogLevelFlags levelOf(priority p) {
  switch (p) {
    case priority::error: return G_LOG_LEVEL_CRITICAL;  // G_LOG_LEVEL_ERROR would mean abort to GLib
    case priority::warning: return G_LOG_LEVEL_WARNING;
    case priority::notice: return G_LOG_LEVEL_MESSAGE;
    case priority::info: break;
  }
  return G_LOG_LEVEL_INFO;
}

void toJournal(priority p, std::string_view text) {
  const char level[] = {char('0' + int(p)), '\0'};
  const GLogField fields[] = {
      {"MESSAGE", text.data(), gssize(text.size())},
      {"PRIORITY", level, -1},
      {"SYSLOG_IDENTIFIER", logIdentifier, -1},
  };
  bool taken = g_log_writer_journald(levelOf(p), fields, G_N_ELEMENTS(fields), nullptr) == G_LOG_WRITER_HANDLED;
  if (!taken || linesToo) stderrLine(text);
}

}  // namespace

void logToJournalUnlessTerminal() {
  if (isatty(STDERR_FILENO)) return;
  linesToo = !g_log_writer_is_journald(STDERR_FILENO);
  setLogSink(toJournal);
}

}  // namespace lunvo::desktop
