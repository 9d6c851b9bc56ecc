#pragma once
// What an abrupt end leaves behind. While a partial file ("NAME.part") or one of the
// engine's private staging folders exists, a note of it (its path, device and inode)
// stands in a folder of the app's own; the next start removes whatever a crash, a
// power cut or SIGKILL left in Downloads, and nothing else: a path is removed only
// while it is still the very file or folder that was noted.
#include <string>

namespace lunvo {

// The folder for the notes, made (0700) when missing; "" (the default) notes nothing.
void setLeftoverNotes(const std::string& dir);

// Notes a partial file or staging folder that has just been made.
void noteUnfinished(const std::string& path);
// Removes a partial file, or a staging folder with what is in it, and its note.
void removeUnfinished(const std::string& path);
// Drops the note of a path that no longer is unfinished (it took its own name).
void forgetUnfinished(const std::string& path);

// At start-up: removes every noted path that is still what was noted (a regular
// file named *.part, or a folder named .lunvo-download-*, on the same device and
// inode) and every note. Gives how many paths were removed.
int removeLeftovers();

}  // namespace lunvo
