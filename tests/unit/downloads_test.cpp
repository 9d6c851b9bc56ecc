/*
 * Exercises saving a download from the name rules up to the HTTP route. The name helpers are
 * checked alone first, then saveDownload runs against a temporary home whose Downloads folder the
 * tests fill, remove or move. The last tests go through buildRoutes and serve, where the target
 * folder comes from the shell record or, when that is empty, from the home. Many checks look at
 * the folder afterwards as well as the answer, since a save must neither overwrite anything nor
 * leave a partial file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/downloads.hpp"
#include "core/json.hpp"
#include "core/routes.hpp"
#include "unit/temp_home.hpp"

using namespace lunvo;
namespace fs = std::filesystem;

namespace {

// Runs each name through the three steps in turn. Cleaning keeps the last part after a slash or
// backslash, ignores trailing ones, and falls back to "file" when nothing usable is left. The
// split is at the last dot, so "archive.tar.gz" becomes "archive.tar" and ".gz", and the number
// goes between them: "archive.tar (1).gz". A leading dot counts too, which leaves ".bashrc" with
// an empty stem.
TEST(SaveNames, CleaningAndNumbering) {
  struct row {
    std::string requested, cleaned, stem, ext, first;
  };
  const row rows[] = {
      {"report.pdf", "report.pdf", "report", ".pdf", "report (1).pdf"},
      {"archive.tar.gz", "archive.tar.gz", "archive.tar", ".gz", "archive.tar (1).gz"},
      {"README", "README", "README", "", "README (1)"},
      {".bashrc", ".bashrc", "", ".bashrc", " (1).bashrc"},
      {"notes.", "notes.", "notes", ".", "notes (1)."},
      {"C:\\Users\\me\\report.pdf", "report.pdf", "report", ".pdf", "report (1).pdf"},
      {"../../x.txt", "x.txt", "x", ".txt", "x (1).txt"},
      {"photos/", "photos", "photos", "", "photos (1)"},
      {"", "file", "file", "", "file (1)"},
      {".", "file", "file", "", "file (1)"},
      {"/", "file", "file", "", "file (1)"},
      {"\\", "file", "file", "", "file (1)"},
      {"///", "file", "file", "", "file (1)"},
      {"..", "..", ".", ".", ". (1)."},
  };
  for (const auto& r : rows) {
    std::string c = cleanName(r.requested);
    EXPECT_EQ(c, r.cleaned) << r.requested;
    auto [stem, ext] = splitExt(c);
    EXPECT_EQ(stem, r.stem) << r.requested;
    EXPECT_EQ(ext, r.ext) << r.requested;
    EXPECT_EQ(numberedName(stem, 1, ext), r.first) << r.requested;
  }
}

// Adds reading a file whole and a save that is expected to succeed; the folders `dir` and
// `downloads` come from the base.
struct home : tempHome {
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string saveAs(const std::string& name, const std::string& content) {
    saved r = saveDownload(name, memoryBody(content));
    // Reports an error but goes on, so the caller still compares the path.
    EXPECT_EQ(r.err, "") << name;
    return r.path;
  }
};

// A taken name is never written to, whatever holds it: a file, a folder or a symbolic link.
// Numbers are tried upwards from 1, so with "report.pdf" and "report (2).pdf" present the first
// save gets 1 and the next, finding 1 and 2 taken, gets 3.
TEST_F(home, NumbersAroundWhatExists) {
  std::ofstream(downloads / "report.pdf") << "old";
  std::ofstream(downloads / "report (2).pdf") << "old2";
  fs::create_directory(downloads / "photos");
  // A link to nothing still takes the name. Writing through it would create the file it points to,
  // outside Downloads; the check on "nowhere" below would show that.
  fs::create_symlink(dir / "nowhere", downloads / "link.txt");         // dangling
  fs::create_symlink(dir / "target.txt", downloads / "live.txt");
  std::ofstream(dir / "target.txt") << "outside";

  EXPECT_EQ(saveAs("report.pdf", "new"), (downloads / "report (1).pdf").string());
  EXPECT_EQ(saveAs("report.pdf", "n3"), (downloads / "report (3).pdf").string());
  EXPECT_EQ(saveAs("photos", "p"), (downloads / "photos (1)").string());
  EXPECT_EQ(saveAs("link.txt", "l"), (downloads / "link (1).txt").string());
  EXPECT_EQ(saveAs("live.txt", "l"), (downloads / "live (1).txt").string());
  // ".." passes cleaning unchanged but names the parent folder, which exists, so it gets a number
  // like any taken name and ends up as a plain file inside Downloads.
  EXPECT_EQ(saveAs("..", "up"), (downloads / ". (1).").string());
  EXPECT_EQ(saveAs("../../escape.txt", "e"), (downloads / "escape.txt").string());
  EXPECT_EQ(saveAs("", ""), (downloads / "file").string());

  EXPECT_EQ(slurp(downloads / "report.pdf"), "old");
  EXPECT_EQ(slurp(downloads / "report (1).pdf"), "new");
  EXPECT_EQ(slurp(dir / "target.txt"), "outside");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  // An empty body still makes a file, of zero length.
  EXPECT_EQ(fs::file_size(downloads / "file"), 0u);
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
}

TEST_F(home, FailuresLeaveNothing) {
  // A body that breaks off part-way leaves no file.
  int calls = 0;
  // Fills three whole buffers and fails on the fourth call, so data has already been delivered
  // when the save has to clean up.
  bodyStream broken = [&](char* buf, std::size_t n) {
    if (++calls > 3) return chunk{0, "unexpected EOF"};
    std::memset(buf, 'x', n);
    return chunk{n, {}};
  };
  saved r = saveDownload("big.bin", broken);
  EXPECT_EQ(r.err, "write " + (downloads / "big.bin").string() + ": unexpected EOF");
  EXPECT_TRUE(fs::is_empty(downloads));

  // A name the file system refuses ends the save instead of searching for ever.
  r = saveDownload(std::string(300, 'n'), memoryBody("x"));
  // 300 bytes is over the 255 that Linux file systems commonly allow for one name. Trying further
  // numbers would only make it longer.
  EXPECT_NE(r.err.find("file name too long"), std::string::npos) << r.err;
  // The length is given because the name holds a NUL, where a plain literal would end. The error
  // text shows such bytes escaped, as \x00 and \x1b.
  r = saveDownload(std::string("a\0b\x1b", 4), memoryBody("x"));
  EXPECT_EQ(r.err, "open " + (downloads / "a\\x00b\\x1b").string() + ": invalid argument");
  EXPECT_TRUE(fs::is_empty(downloads));

  // A missing Downloads folder is made, but never a missing home above it.
  setenv("HOME", (dir / "gone").c_str(), 1);
  r = saveDownload("x.txt", memoryBody("x"));
  EXPECT_EQ(r.err, "mkdir " + (dir / "gone" / "Downloads").string() + ": no such file or directory");
  EXPECT_FALSE(fs::exists(dir / "gone"));

  unsetenv("HOME");
  EXPECT_EQ(saveDownload("x", memoryBody("x")).err, "$HOME is not defined");
  // An empty HOME is treated like a missing one, with the same error.
  setenv("HOME", "", 1);
  EXPECT_EQ(saveDownload("x", memoryBody("x")).err, "$HOME is not defined");
}

// Eight threads save under one name at once. Each body repeats a letter of its own, so a file
// written by two saves, or cut short, would not match.
TEST_F(home, SimultaneousSavesOfOneName) {
  constexpr int n = 8;
  // Sized before the threads start: each writes only its own element, so no lock is needed, and
  // the paths are read after the joins.
  std::vector<std::string> paths(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] { paths[i] = saveDownload("same.txt", memoryBody(std::string(100000, char('a' + i)))).path; });
  for (auto& t : threads) t.join();
  std::set<std::string> unique(paths.begin(), paths.end());
  EXPECT_EQ(unique.size(), std::size_t(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(slurp(paths[i]), std::string(100000, char('a' + i)));
}

TEST_F(home, Route) {
  shell s;
  routeTable routes = buildRoutes(s);
  // The first `name` wins and is form-decoded: "+" becomes a space and "%2E" a dot, giving "my
  // report.pdf".
  request req{.method = "POST", .path = "/api/save", .query = "name=my+report%2Epdf&name=other", .body = memoryBody("pdf")};
  response res = serve(routes, req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, encodeJSON(json{{"path", (downloads / "my report.pdf").string()}}));

  // Without a name the route saves under the same fallback as an empty one.
  request noName{.method = "POST", .path = "/api/save", .body = memoryBody("f")};
  EXPECT_EQ(json::parse(serve(routes, noName).body)["path"], (downloads / "file").string());

  // Changed after the routes were built, and it still takes effect, so the route must look at the
  // shell on each request. The parent "gone" doesn't exist, which makes the save fail.
  s.downloads = (dir / "gone" / "Downloads").string();
  request failing{.method = "POST", .path = "/api/save", .query = "name=a.txt", .body = memoryBody("f")};
  testing::internal::CaptureStderr();
  res = serve(routes, failing);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(*res.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(res.body.ends_with(": no such file or directory\n")) << res.body;
  // The reason goes to the log as well: "save: " and the error, one line.
  EXPECT_TRUE(log.ends_with(" save: " + res.body)) << log;
}

// The desktop's download folder (another name, moved elsewhere) is used when set,
// and made when missing; without one the home's Downloads is made when missing.
TEST_F(home, MissingFolderIsMade) {
  shell s;
  routeTable routes = buildRoutes(s);
  // Uses the name as the content too, so a file read back shows which save wrote it.
  auto save = [&](const char* name) {
    request req{.method = "POST", .path = "/api/save", .query = std::string("name=") + name, .body = memoryBody(name)};
    response res = serve(routes, req);
    EXPECT_EQ(res.status, 200) << res.body;
    return json::parse(res.body)["path"].get<std::string>();
  };
  s.downloads = (dir / "Téléchargements").string();
  EXPECT_EQ(save("a.txt"), (dir / "Téléchargements" / "a.txt").string());
  EXPECT_EQ(slurp(dir / "Téléchargements" / "a.txt"), "a.txt");

  s.downloads.clear();
  // Removes only an empty folder; it is empty because "a.txt" went to the other one.
  fs::remove(downloads);
  EXPECT_EQ(save("b.txt"), (downloads / "b.txt").string());
  EXPECT_TRUE(fs::is_directory(downloads));
}

}  // namespace
