#pragma once
// A new version installed over the running one by the package manager: the
// running app notices its executable or its engine replaced on disk, records the
// new version and, once no session is open, restarts into the new executable,
// handing over the launch links that arrived meanwhile.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell.hpp"
#include "core/result.hpp"
#include "core/update/update.hpp"  // exitWait

namespace lunvo {

// The ELF section in which every build of the app carries its version string, so
// that the running app can read the version of an executable without running it.
inline constexpr const char* versionSection = ".lunvo_version";

// The version in the executable's versionSection; "" when it has none or is no
// readable 64-bit ELF file of this machine's byte order.
std::string embeddedVersion(const std::string& path);

// The file at a path: which file it is, not what it holds. dpkg puts a new file
// in place by renaming it over the old one, so a replaced file has a new identity.
struct fileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const fileIdentity&) const = default;
};
fileIdentity identityOf(const std::string& path);  // follows symbolic links

// A file the running app depends on, and the identity it had at start-up.
struct watchedFile {
  std::string path;
  bool engine = false;  // a part of the web engine rather than the app's executable
  fileIdentity was;
};

// The watched files that now hold another file (a file removed and not replaced
// does not count: there is nothing new to restart into).
std::vector<watchedFile> replacedFiles(const std::vector<watchedFile>& files);

// The engine's version for the log and the shell record: its package's version
// ("WebKitGTK 2.50.6-1~deb12u1"), else the library's file name.
std::string engineVersion(const std::string& library);

// Records a version found on disk in `updated` and logs "updated on disk to %s;
// restarting when no session is open". Only the first record counts: false, and
// nothing logged, when `updated` already holds a version.
bool noteReplaced(shell& s, const std::string& version);

// The restart's hand-over. beginRestart marks it begun (false when it had begun
// already): from then on links stay queued. takeHandover empties the queue of
// session links for the new start; abandonRestart puts them back, ahead of any
// that came since, and gives the queue back to the page.
bool beginRestart(shell& s);
std::vector<std::string> takeHandover(shell& s);
void abandonRestart(shell& s, std::vector<std::string> links);

// The launch link that carries a session link: lunvoremoteviewer:?u=<escaped link>.
std::string launchLinkFor(std::string_view sessionLink);

// The command of the detached restart: wait (at most `wait`) until process pid has
// exited, then start exe from dir (where it still exists) with the session links
// as launch links.
std::string restartCommand(std::string_view exe, std::string_view dir, long pid, const std::vector<std::string>& links,
                           std::chrono::milliseconds wait = exitWait);

// The start-up environment without what belonged to that one start alone (the
// desktop's start-up notification and activation tokens).
std::vector<std::string> restartEnvironment(const std::vector<std::string>& startup);

}  // namespace lunvo
