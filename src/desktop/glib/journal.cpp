// Log lines as journal records through GLib's journal writer: the desktop layer
// links GLib already, and its writer speaks the journal's native protocol (large
// records through a memory file) without another library.
#include "desktop/glib/journal.hpp"

#include <glib.h>
#include <unistd.h>

#include <vector>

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

// GLib's messages as its default writer treats them, with the app's identifier added.
GLogWriterOutput glibToJournal(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  const char* domain = nullptr;
  for (gsize i = 0; i < n; ++i)
    if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
  if (g_log_writer_default_would_drop(level, domain)) return G_LOG_WRITER_HANDLED;
  std::vector<GLogField> named(fields, fields + n);
  named.push_back({"SYSLOG_IDENTIFIER", logIdentifier, -1});
  bool taken = g_log_writer_journald(level, named.data(), named.size(), nullptr) == G_LOG_WRITER_HANDLED;
  if (!taken || linesToo) return g_log_writer_standard_streams(level, fields, n, nullptr);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void logToJournalUnlessTerminal(bool glibToo) {
  if (isatty(STDERR_FILENO)) return;
  linesToo = !g_log_writer_is_journald(STDERR_FILENO);
  setLogSink(toJournal);
  if (glibToo) g_log_set_writer_func(glibToJournal, nullptr, nullptr);
}

}  // namespace lunvo::desktop
