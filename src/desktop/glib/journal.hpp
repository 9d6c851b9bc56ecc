#pragma once
// Where the log lines of a program started from the desktop go: the user's journal.

namespace lunvo::desktop {

// The journal's identifier of every log line (journalctl --user -t lunvo-remote).
inline constexpr const char* logIdentifier = "lunvo-remote";

// Decides from standard error where log lines go, once, before other threads log:
// a terminal keeps them as they are; the journal's own stream (a program the
// desktop started) has them sent as journal records only, with their priority and
// identifier; anything else (a pipe, a file, the null device) gets them both as
// records and as lines. A record the journal does not take is written as a line.
// `glibToo`: GLib's own messages (GTK's and WebKit's among them) go the same way,
// with the same identifier; GLib allows that once in a process, before anything
// else sets where its messages go.
void logToJournalUnlessTerminal(bool glibToo = false);

}  // namespace lunvo::desktop
