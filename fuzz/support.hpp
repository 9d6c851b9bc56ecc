#pragma once
// Property checks for the fuzzers, and a temporary home folder for those that
// save files, with the checks every save must pass: a new file lies directly
// inside Downloads, nothing that existed before changes, and nothing appears
// anywhere else.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <concepts>
#include <cstdint>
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
// time; so comparing stamps finds every change without reading a byte.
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

// root/home is $HOME; root/home/Downloads holds files, a folder and symbolic links
// (one to a file outside Downloads, one dangling) that a save must never touch.
// The tree lies in $LUNVO_FUZZ_DIR (scripts/fuzz gives each run a folder in memory
// and removes it after the run, even one that crashed), else in /dev/shm where there
// is one.
//
// Every folder of the tree is watched with inotify, so one read after a run tells
// every change the run made: a created, written, truncated, renamed, re-linked or
// removed entry, or one whose attributes changed, reached through a symbolic link or
// not. Comparing the tree's stamps after every run took a system call per entry and
// was most of what the check cost. The stamps are still compared every
// `stampEvery`-th check and when the home goes, which would show a change no event
// reports (a write through a shared mapping, which the saving code never makes).
struct home {
  static constexpr unsigned stampEvery = 1000;
  static constexpr std::uint32_t changes = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                           IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

  std::string root, dir, downloads;
  std::map<std::string, stamp> before;        // every entry, root included
  std::set<std::string, std::less<>> listed;  // the names in Downloads
  std::map<int, std::string> watched;         // watch → folder
  int events = -1;                            // the inotify descriptor
  int downloadsWatch = -1;
  std::set<std::string, std::less<>> added;   // new names in Downloads, as the events tell
  unsigned checks = 0;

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
    for (const auto& e : fs::directory_iterator(downloads)) listed.emplace(e.path().filename().string());

    events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (events < 0) fail("inotify_init1");
    for (const auto& [p, s] : before) {
      if (!S_ISDIR(s.mode)) continue;
      int wd = ::inotify_add_watch(events, p.c_str(), changes | IN_DONT_FOLLOW | IN_ONLYDIR);
      if (wd < 0) fail("cannot watch ", p);
      watched[wd] = p;
      if (p == downloads) downloadsWatch = wd;
    }
    // A change within the clock tick the tree was made in could leave its times as
    // they were: wait for the file system's clock to pass them.
    timespec latest{}, now{};
    for (const auto& [p, s] : before)
      if (latest < s.ctime) latest = s.ctime;
    while (clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 && !(latest < now)) ::usleep(1000);
  }
  ~home() {
    unchanged();
    ::close(events);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Every entry that was there before is there as it was. Downloads' own times move
  // with the files runs make and remove; its entries are compared one by one.
  void unchanged() {
    for (const auto& [p, s] : before) {
      std::optional<stamp> now = stampOf(p);
      check(now.has_value(), "existing entry removed: ", p);
      check(p == downloads ? now->mode == s.mode && now->ino == s.ino : *now == s, "existing entry changed: ", p);
    }
  }

  // Takes the events since the last call: any change outside Downloads, to
  // Downloads itself or to an entry it held fails; names made in Downloads are
  // kept in `added` until their removal is reported.
  void drain() {
    alignas(inotify_event) char buf[16384];
    for (ssize_t n; (n = ::read(events, buf, sizeof buf)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n < 0) fail("cannot read the home's events");
      for (char* at = buf; at < buf + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        at += sizeof(inotify_event) + e->len;
        check(!(e->mask & IN_Q_OVERFLOW), "changes to the home were lost");
        std::string_view name = e->len ? std::string_view(e->name) : std::string_view();
        auto folder = watched.find(e->wd);
        check(e->wd == downloadsWatch && !name.empty(), "existing entry changed: ",
              folder == watched.end() ? root : folder->second, name.empty() ? "" : "/", name);
        check(!listed.contains(name), "existing entry changed: ", downloads, "/", name);
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) added.emplace(name);
        if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
          auto it = added.find(name);
          if (it != added.end()) added.erase(it);
        }
      }
    }
  }

  // Checks one request's outcome and removes the file it made, so every run
  // starts from the same tree. `saved` tells whether the request reported a
  // saved file, `body` is the content that file must hold. Gives the new file's
  // path ("" when none was made), for the caller to compare with what was reported.
  std::string settle(bool saved, std::string_view body) {
    drain();
    if (++checks % stampEvery == 0) unchanged();
    if (added.size() > 1) fail("more than one new entry: ", downloads, "/", *added.begin(), " and ", *added.rbegin());
    if (!saved) {
      check(added.empty(), "failed save left ", downloads, "/", added.empty() ? "" : *added.begin());
      return {};
    }
    check(!added.empty(), "save reported but no file made");
    std::string made = downloads + "/" + *added.begin();
    int fd = ::open(made.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    check(fd >= 0, "cannot read ", made);
    struct stat st;
    check(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode), "saved entry not a regular file: ", made);
    // A second name of a file that existed changes no watched name's attributes.
    check(st.st_nlink == 1, "saved entry is another name of a file: ", made);
    std::string got;
    got.resize(body.size() + 1);  // one byte more shows a longer file
    std::size_t have = 0;
    for (ssize_t n; have < got.size() && (n = ::read(fd, got.data() + have, got.size() - have)) > 0;) have += std::size_t(n);
    ::close(fd);
    check(std::string_view(got.data(), have) == body, "saved content differs: ", made);
    check(::unlink(made.c_str()) == 0, "cannot remove ", made);
    // Takes the removal's event now, and with it the name off `added`: memory held
    // from one run to the next makes libFuzzer run an input twice to look for a leak.
    drain();
    return made;
  }
};

}  // namespace lunvo::fuzz
