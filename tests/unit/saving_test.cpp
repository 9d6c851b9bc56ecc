#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <cstring>

#include "core/saving.hpp"
#include "core/json.hpp"
#include "core/routes.hpp"
#include "fakes/files.hpp"
#include "unit/temp_home.hpp"

using namespace lunvo;
using lunvo::test::readFile;
namespace fs = std::filesystem;

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

TEST(SaveNames, CleaningAndNumbering) {
  struct row {
    std::string requested, cleaned, stem, ext, first;
  };
  const row rows[] = {
      {"report.pdf", "report.pdf", "report", ".pdf", "report (1).pdf"},
      {"archive.tar.gz", "archive.tar.gz", "archive.tar", ".gz", "archive.tar (1).gz"},
      {"README", "README", "README", "", "README (1)"},
      {".bashrc", "bashrc", "bashrc", "", "bashrc (1)"},
      {"...hidden.txt", "hidden.txt", "hidden", ".txt", "hidden (1).txt"},
      {"-rf", "rf", "rf", "", "rf (1)"},
      {"--help.txt", "help.txt", "help", ".txt", "help (1).txt"},
      {"a\nb\x1b[31m\x7f.txt", "ab[31m.txt", "ab[31m", ".txt", "ab[31m (1).txt"},
      {std::string("a\0b", 3), "ab", "ab", "", "ab (1)"},
      {"photo\u202Egnp.exe", "photognp.exe", "photognp", ".exe", "photognp (1).exe"},
      {"x\u2066y\u200F\u2028\u0085.pdf", "xy.pdf", "xy", ".pdf", "xy (1).pdf"},
      {".\u202E.sh", "sh", "sh", "", "sh (1)"},
      {"\u202E", "file", "file", "", "file (1)"},
      // Invisible characters and blank lookalikes go too, then the dot they hid.
      {"\u200B\u2060\uFEFF\u3164.desktop", "desktop", "desktop", "", "desktop (1)"},
      {repeat("\u2800", 40) + ".desktop", "desktop", "desktop", "", "desktop (1)"},
      {"in\u200Dvoice\u00AD.pdf", "invoice.pdf", "invoice", ".pdf", "invoice (1).pdf"},
      {"na\u00EFve \u65E5\u672C.txt", "na\u00EFve \u65E5\u672C.txt", "na\u00EFve \u65E5\u672C", ".txt", "na\u00EFve \u65E5\u672C (1).txt"},
      // Shortened to 255 bytes, the extension kept and no character cut in two;
      // an extension of more than half the room is shortened as well.
      {std::string(300, 'n') + ".pdf", std::string(251, 'n') + ".pdf", std::string(251, 'n'), ".pdf",
       std::string(247, 'n') + " (1).pdf"},
      {repeat("\u00E9", 200) + ".txt", repeat("\u00E9", 125) + ".txt", repeat("\u00E9", 125), ".txt",
       repeat("\u00E9", 123) + " (1).txt"},
      {"a." + std::string(300, 'x'), "a." + std::string(126, 'x'), "a", "." + std::string(126, 'x'),
       "a (1)." + std::string(126, 'x')},
      {"notes.", "notes.", "notes", ".", "notes (1)."},
      {"C:\\Users\\me\\report.pdf", "report.pdf", "report", ".pdf", "report (1).pdf"},
      {"../../x.txt", "x.txt", "x", ".txt", "x (1).txt"},
      {"photos/", "photos", "photos", "", "photos (1)"},
      {"", "file", "file", "", "file (1)"},
      {".", "file", "file", "", "file (1)"},
      {"/", "file", "file", "", "file (1)"},
      {"\\", "file", "file", "", "file (1)"},
      {"///", "file", "file", "", "file (1)"},
      {"..", "file", "file", "", "file (1)"},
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

struct home : tempHome {
  std::string saveAs(const std::string& name, const std::string& content) {
    result<std::string> r = saveDownload(name, memoryBody(content));
    EXPECT_TRUE(r) << name << ": " << r.error().message;
    return r ? *r : "";
  }
};

TEST_F(home, NumbersAroundWhatExists) {
  std::ofstream(downloads / "report.pdf") << "old";
  std::ofstream(downloads / "report (2).pdf") << "old2";
  fs::create_directory(downloads / "photos");
  fs::create_symlink(dir / "nowhere", downloads / "link.txt");         // dangling
  fs::create_symlink(dir / "target.txt", downloads / "live.txt");
  std::ofstream(dir / "target.txt") << "outside";

  EXPECT_EQ(saveAs("report.pdf", "new"), (downloads / "report (1).pdf").string());
  EXPECT_EQ(saveAs("report.pdf", "n3"), (downloads / "report (3).pdf").string());
  EXPECT_EQ(saveAs("photos", "p"), (downloads / "photos (1)").string());
  EXPECT_EQ(saveAs("link.txt", "l"), (downloads / "link (1).txt").string());
  EXPECT_EQ(saveAs("live.txt", "l"), (downloads / "live (1).txt").string());
  EXPECT_EQ(saveAs("..", "up"), (downloads / "file").string());
  EXPECT_EQ(saveAs("../../escape.txt", "e"), (downloads / "escape.txt").string());
  EXPECT_EQ(saveAs("", ""), (downloads / "file (1)").string());

  EXPECT_EQ(readFile(downloads / "report.pdf"), "old");
  EXPECT_EQ(readFile(downloads / "report (1).pdf"), "new");
  EXPECT_EQ(readFile(dir / "target.txt"), "outside");
  // A name longer than the file system takes is saved shortened, with room for ".part".
  EXPECT_EQ(saveAs(std::string(300, 'n') + ".bin", "long"), (downloads / (std::string(246, 'n') + ".bin")).string());
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(fs::file_size(downloads / "file (1)"), 0u);
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
}

TEST_F(home, FailuresLeaveNothing) {
  // A body that breaks off part-way leaves no file.
  int calls = 0;
  bodyStream broken = [&](char* buf, std::size_t n) {
    if (++calls > 3) return chunk{0, "unexpected EOF"};
    std::memset(buf, 'x', n);
    return chunk{n, {}};
  };
  result<std::string> r = saveDownload("big.bin", broken);
  EXPECT_EQ(r, fail(step::write, "write " + (downloads / "big.bin.part").string() + ": unexpected EOF"));
  EXPECT_TRUE(fs::is_empty(downloads));

  // Control bytes in a folder's path come back escaped in the error.
  r = saveDownload("x.txt", memoryBody("x"), (dir / "a\nb\x1b" / "Downloads").string());
  EXPECT_EQ(r, fail(step::mkdir, "mkdir " + (dir / "a\\x0ab\\x1b" / "Downloads").string() + ": no such file or directory"));
  EXPECT_TRUE(fs::is_empty(downloads));

  // A missing Downloads folder is made, but never a missing home above it.
  setenv("HOME", (dir / "gone").c_str(), 1);
  r = saveDownload("x.txt", memoryBody("x"));
  EXPECT_EQ(r, fail(step::mkdir, "mkdir " + (dir / "gone" / "Downloads").string() + ": no such file or directory"));
  EXPECT_FALSE(fs::exists(dir / "gone"));

  unsetenv("HOME");
  EXPECT_EQ(saveDownload("x", memoryBody("x")), fail(step::open, "$HOME is not defined"));
  setenv("HOME", "", 1);
  EXPECT_EQ(saveDownload("x", memoryBody("x")), fail(step::open, "$HOME is not defined"));
}

// The free number is found from one read of the folder; names that only look
// numbered (another stem, a leading zero, a longer extension) do not count.
TEST_F(home, ThousandsOfOneName) {
  std::ofstream(downloads / "report.pdf");
  for (int n = 1; n <= 3000; ++n)
    if (n != 1500) std::ofstream(downloads / ("report (" + std::to_string(n) + ").pdf"));
  for (const char* other : {"report (01).pdf", "report (1500).pdf.old", "Report (1500).pdf", "my report (3001).pdf"})
    std::ofstream(downloads / other);
  std::ofstream(downloads / "report (3001).pdf.part");  // a save of that name is being written
  EXPECT_EQ(saveAs("report.pdf", "a"), (downloads / "report (1500).pdf").string());
  EXPECT_EQ(saveAs("report.pdf", "b"), (downloads / "report (3002).pdf").string());
}

// A file being written stands under NAME.part and takes NAME only when complete;
// finishing never replaces what took the name meanwhile, nor takes a link.
TEST_F(home, PartialNameUntilComplete) {
  std::ofstream(downloads / "notes.txt.part") << "someone else's";
  result<reservation> r = reserveDownload("notes.txt");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->path, (downloads / "notes (1).txt.part").string());  // NAME.part taken: NAME is not free
  ::close(r->fd);
  fs::create_symlink(dir / "outside.txt", downloads / "notes (1).txt");  // planted while it was written
  result<std::string> done = finishDownload(r->path);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, (downloads / "notes (1) (1).txt").string());
  EXPECT_FALSE(fs::exists(dir / "outside.txt"));
  EXPECT_TRUE(fs::is_symlink(downloads / "notes (1).txt"));
  EXPECT_EQ(readFile(downloads / "notes.txt.part"), "someone else's");

  // A partial file that is no longer a regular file is not given a name.
  r = reserveDownload("x.txt");
  ASSERT_TRUE(r) << r.error().message;
  ::close(r->fd);
  fs::remove(r->path);
  fs::create_symlink(dir / "target", r->path);
  done = finishDownload(r->path);
  EXPECT_EQ(done, fail(step::rename, "rename " + r->path + ": not a regular file"));
  EXPECT_FALSE(fs::exists(downloads / "x.txt"));
  EXPECT_FALSE(fs::is_symlink(r->path));

  // Names a page could not encode are refused, not written with a stand-in.
  for (std::string bad : {std::string("lone\xED\xA0\x80.txt"), std::string("\xEF\xBF\xBD.txt"), std::string("x\xFF.txt")}) {
    result<std::string> refused = saveDownload(bad, memoryBody("x"));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().at, step::name) << bad;
    EXPECT_EQ(refused.error().message.rfind("name ", 0), 0u) << bad;
  }
}

// The free space is checked against the size announced and while writing.
TEST_F(home, FreeSpaceMargin) {
  std::uint64_t was = freeSpaceMargin();
  setFreeSpaceMargin(UINT64_MAX / 4);  // more than any disk has
  result<reservation> r = reserveDownload("big.bin", "", 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("space " + downloads.string() + ": 1 MiB asked, "), 0u) << r.error().message;
  result<std::string> s = saveDownload("big.bin", memoryBody("x"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().at, step::write);
  EXPECT_NE(s.error().message.find("of free space left"), std::string::npos) << s.error().message;
  setFreeSpaceMargin(was);
  EXPECT_TRUE(fs::is_empty(downloads));
}

TEST_F(home, SimultaneousSavesOfOneName) {
  constexpr int n = 8;
  std::vector<std::string> paths(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      result<std::string> r = saveDownload("same.txt", memoryBody(std::string(100000, char('a' + i))));
      paths[i] = r ? *r : r.error().message;
    });
  for (auto& t : threads) t.join();
  std::set<std::string> unique(paths.begin(), paths.end());
  EXPECT_EQ(unique.size(), std::size_t(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(readFile(paths[i]), std::string(100000, char('a' + i)));
}

TEST_F(home, Route) {
  shell s;
  routeTable routes = buildRoutes(s);
  request req{.method = "POST", .path = "/api/save", .query = "name=my+report%2Epdf&name=other", .body = memoryBody("pdf")};
  response res = serve(routes, req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, encodeJSON(json{{"path", (downloads / "my report.pdf").string()}}));

  request noName{.method = "POST", .path = "/api/save", .body = memoryBody("f")};
  EXPECT_EQ(json::parse(serve(routes, noName).body)["path"], (downloads / "file").string());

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
  auto save = [&](const char* name) {
    request req{.method = "POST", .path = "/api/save", .query = std::string("name=") + name, .body = memoryBody(name)};
    response res = serve(routes, req);
    EXPECT_EQ(res.status, 200) << res.body;
    return json::parse(res.body)["path"].get<std::string>();
  };
  s.downloads = (dir / "Téléchargements").string();
  EXPECT_EQ(save("a.txt"), (dir / "Téléchargements" / "a.txt").string());
  EXPECT_EQ(readFile(dir / "Téléchargements" / "a.txt"), "a.txt");

  s.downloads.clear();
  fs::remove(downloads);
  EXPECT_EQ(save("b.txt"), (downloads / "b.txt").string());
  EXPECT_TRUE(fs::is_directory(downloads));
}

}  // namespace
