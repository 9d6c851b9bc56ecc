#pragma once
// The folders of an installation: the folder lock, the writability check, the
// exclusive staging folder, flushing, and the start-up removal of stale update folders.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/update/install.hpp"
#include "core/update/tools.hpp"

namespace lunvo {

// An exclusive lock on a folder (flock on the folder itself), held while it lives.
// busy: someone else holds it; fail: the folder could not be opened or locked.
struct folderLock {
  int fd = -1;
  bool busy = false;
  std::optional<failure> fail;
  explicit folderLock(const std::string& dir);
  ~folderLock();
  folderLock(const folderLock&) = delete;
  folderLock& operator=(const folderLock&) = delete;
};

// No failure when a file can be made in dir (made and removed again).
result<> checkWritable(const std::string& dir);

// Makes the staging folder; fails if anything, a symbolic link too, stands there.
result<> makeStaging(const std::string& path);

// Flushes every file and folder under root, then root itself (links are skipped).
result<> flushTree(const std::string& root, const swapOps& fs);

// The system's temporary folder: TMPDIR, or /tmp when that is empty.
std::string tempBase();

// Removes this user's own update folders in `base` that no running installation
// holds (each installation locks its folder) and that have not changed for minAge;
// a disk image left mounted in one is detached first. Gives the folders removed.
std::vector<std::string> removeStaleUpdateFolders(const std::string& base,
                                                  std::chrono::seconds minAge = std::chrono::minutes(1),
                                                  std::chrono::milliseconds limit = toolLimit);

}  // namespace lunvo
