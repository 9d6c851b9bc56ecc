#pragma once
// Property checks for the fuzzers, and a temporary home folder for those that
// save files, with the checks every save must pass: a new file lies directly
// inside Downloads, nothing that existed before changes, and nothing appears
// anywhere else.
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace lunvo::fuzz {

namespace fs = std::filesystem;

// Reports through the sanitizer's report channel as well, which stays open when
// the fuzzer is told to close standard error (for targets that log).
[[noreturn]] inline void fail(const std::string& what) {
  std::string text = "property failed: " + what;
  std::fprintf(stderr, "%s\n", text.c_str());
  __sanitizer_report_error_summary(text.c_str());
  std::abort();
}

inline void check(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What a path holds: its kind and, for files, content, for links, target.
struct entry {
  fs::file_type type;
  std::string data;
  bool operator==(const entry&) const = default;
};
using tree = std::map<std::string, entry>;

// The whole tree under `root`, symbolic links not followed.
inline tree snapshot(const fs::path& root) {
  tree t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    fs::file_type type = it->symlink_status().type();
    entry e{type, {}};
    if (type == fs::file_type::regular) e.data = slurp(it->path());
    if (type == fs::file_type::symlink) e.data = fs::read_symlink(it->path()).string();
    t[it->path().string()] = std::move(e);
  }
  return t;
}

// root/home is $HOME; root/home/Downloads holds files, a folder and symbolic links
// (one to a file outside Downloads, one dangling) that a save must never touch.
struct home {
  fs::path root, dir, downloads;
  tree before;

  home() {
    // Memory-backed where there is one: a run creates and removes a file each time.
    std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/lunvo-fuzz-XXXXXX" : "/tmp/lunvo-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) fail("mkdtemp");
    root = tmpl;
    dir = root / "home";
    downloads = dir / "Downloads";
    fs::create_directories(downloads / "photos");
    auto put = [](const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; };
    put(root / "outside.txt", "outside home");
    put(dir / "secret.txt", "beside Downloads");
    put(downloads / "report.pdf", "existing report");
    put(downloads / "report (2).pdf", "existing second report");
    put(downloads / "file", "existing file");
    put(downloads / "x.txt", "existing x");
    put(downloads / " (1).bashrc", "existing numbered dot file");
    put(downloads / "photos" / "a.jpg", "inside a folder");
    fs::create_symlink("../secret.txt", downloads / "link.txt");
    fs::create_symlink("../../nowhere.txt", downloads / "dangling.txt");
    setenv("HOME", dir.c_str(), 1);
    before = snapshot(root);
  }
  ~home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Checks one request's outcome and removes the file it made, so every run
  // starts from the same tree. `saved` tells whether the request reported a
  // saved file, `body` is the content that file must hold. Gives the new file's
  // path ("" when none was made), for the caller to compare with what was reported.
  std::string settle(bool saved, std::string_view body) {
    tree now = snapshot(root);
    for (const auto& [p, e] : before) {
      auto it = now.find(p);
      check(it != now.end(), "existing entry removed: " + p);
      check(it->second == e, "existing entry changed: " + p);
    }
    std::string added;
    for (const auto& [p, e] : now) {
      if (before.count(p)) continue;
      check(added.empty(), "more than one new entry: " + added + " and " + p);
      added = p;
    }
    if (!saved) {
      check(added.empty(), "failed save left " + added);
      return {};
    }
    check(!added.empty(), "save reported but no file made");
    fs::path made(added);
    check(made.parent_path() == downloads, "saved outside Downloads: " + added);
    std::string name = made.filename().string();
    check(name != "." && name != "..", "saved under a dot name: " + added);
    check(now[added].type == fs::file_type::regular, "saved entry not a regular file: " + added);
    check(now[added].data == body, "saved content differs: " + added);
    ::unlink(added.c_str());
    return added;
  }
};

}  // namespace lunvo::fuzz
