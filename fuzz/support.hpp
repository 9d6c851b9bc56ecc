#pragma once
// Property checks for the fuzzers, and a temporary home folder for those that
// save files, with the checks every save must pass: a new file lies directly
// inside Downloads, nothing that existed before changes, and nothing appears
// anywhere else.
#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace lunvo::fuzz {

namespace fs = std::filesystem;

inline void append(std::string& to, std::string_view text) { to += text; }
template <std::integral T>
inline void append(std::string& to, T n) {
  to += std::to_string(n);
}

// Reports through the sanitizer's report channel as well, which stays open when
// the fuzzer is told to close standard error (for targets that log). The message
// is the parts (texts and numbers) one after another.
template <class... Parts>
[[noreturn]] void fail(const Parts&... what) {
  std::string text = "property failed: ";
  (append(text, what), ...);
  std::fprintf(stderr, "%s\n", text.c_str());
  __sanitizer_report_error_summary(text.c_str());
  std::abort();
}

// The message is put together only when the check fails: building it on every
// passing check cost more than most checks themselves.
template <class... Parts>
void check(bool ok, const Parts&... what) {
  if (!ok) fail(what...);
}

// What shows any change to an entry: its kind, identity, size and times. Writing,
// truncating, replacing or re-linking an entry moves its change time, which no call
// can set back, and adding or removing an entry moves its folder's modification
// time; so comparing stamps finds every change without reading a byte, which
// keeps a run to a few system calls.
struct stamp {
  mode_t mode;
  ino_t ino;
  off_t size;
  timespec mtime, ctime;
};

inline bool operator==(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
inline bool operator<(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
inline bool operator==(const stamp& a, const stamp& b) {
  return a.mode == b.mode && a.ino == b.ino && a.size == b.size && a.mtime == b.mtime && a.ctime == b.ctime;
}

inline std::optional<stamp> stampOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp{st.st_mode, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Calls `fn` with each name in the folder, "." and ".." left out. The folder stays
// open from run to run; reading it from the start shows what it holds now.
template <class Fn>
void eachName(DIR* d, Fn fn) {
  ::rewinddir(d);
  while (const dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") fn(n);
  }
}

// A file's content, read without following a link.
inline std::string content(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail("cannot read ", path);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  ::close(fd);
  return out;
}

// root/home is $HOME; root/home/Downloads holds files, a folder and symbolic links
// (one to a file outside Downloads, one dangling) that a save must never touch.
// The tree lies in $LUNVO_FUZZ_DIR (scripts/fuzz gives each run a folder in memory
// and removes it after the run, even one that crashed), else in /dev/shm where there
// is one.
struct home {
  std::string root, dir, downloads;
  std::map<std::string, stamp> before;  // every entry, root included
  std::set<std::string, std::less<>> listed;  // the names in Downloads
  DIR* folder = nullptr;                        // Downloads, open

  home() {
    const char* given = std::getenv("LUNVO_FUZZ_DIR");
    std::string tmpl = given && *given                  ? std::string(given) + "/home-XXXXXX"
                       : fs::is_directory("/dev/shm") ? "/dev/shm/lunvo-fuzz-XXXXXX"
                                                      : "/tmp/lunvo-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) fail("mkdtemp");
    root = tmpl;
    dir = root + "/home";
    downloads = dir + "/Downloads";
    fs::create_directories(downloads + "/photos");
    auto put = [](const std::string& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; };
    put(root + "/outside.txt", "outside home");
    put(dir + "/secret.txt", "beside Downloads");
    put(downloads + "/report.pdf", "existing report");
    put(downloads + "/report (2).pdf", "existing second report");
    put(downloads + "/file", "existing file");
    put(downloads + "/x.txt", "existing x");
    put(downloads + "/ (1).bashrc", "existing numbered dot file");
    put(downloads + "/photos/a.jpg", "inside a folder");
    fs::create_symlink("../secret.txt", downloads + "/link.txt");
    fs::create_symlink("../../nowhere.txt", downloads + "/dangling.txt");
    setenv("HOME", dir.c_str(), 1);

    for (const auto& e : fs::recursive_directory_iterator(root)) before[e.path().string()] = *stampOf(e.path());
    before[root] = *stampOf(root);
    folder = ::opendir(downloads.c_str());
    if (!folder) fail("cannot list ", downloads);
    eachName(folder, [&](std::string_view n) { listed.emplace(n); });
    // A change within the clock tick the tree was made in could leave its times as
    // they were: wait for the file system's clock to pass them.
    timespec latest{}, now{};
    for (const auto& [p, s] : before)
      if (latest < s.ctime) latest = s.ctime;
    while (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 && !(latest < now)) ::usleep(1000);
  }
  ~home() {
    ::closedir(folder);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Checks one request's outcome and removes the file it made, so every run
  // starts from the same tree. `saved` tells whether the request reported a
  // saved file, `body` is the content that file must hold. Gives the new file's
  // path ("" when none was made), for the caller to compare with what was reported.
  std::string settle(bool saved, std::string_view body) {
    for (const auto& [p, s] : before) {
      std::optional<stamp> now = stampOf(p);
      check(now.has_value(), "existing entry removed: ", p);
      // Downloads' own times move with the file each run makes and removes; its
      // entries are compared by name below.
      check(p == downloads ? now->mode == s.mode && now->ino == s.ino : *now == s, "existing entry changed: ", p);
    }
    // Every other folder kept its modification time, so a new entry can only be here.
    std::string added;
    eachName(folder, [&](std::string_view n) {
      if (listed.contains(n)) return;
      check(added.empty(), "more than one new entry: ", added, " and ", n);
      added = downloads + "/";
      added += n;
    });
    if (!saved) {
      check(added.empty(), "failed save left ", added);
      return {};
    }
    check(!added.empty(), "save reported but no file made");
    check(S_ISREG(stampOf(added)->mode), "saved entry not a regular file: ", added);
    check(content(added) == body, "saved content differs: ", added);
    ::unlink(added.c_str());
    return added;
  }
};

}  // namespace lunvo::fuzz
