#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/leftovers.hpp"
#include "core/saving.hpp"
#include "fakes/files.hpp"

using namespace lunvo;
namespace fs = std::filesystem;

namespace {

void write(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

// The notes folder and a Downloads folder; the notes are switched off afterwards.
struct fixture {
  test::tempDir root;
  std::string notes = root.path + "/state/lunvo-remote/unfinished", downloads = root.path + "/Downloads";
  fixture() {
    fs::create_directory(downloads);
    setLeftoverNotes(notes);
  }
  ~fixture() { setLeftoverNotes(""); }
  // A new run after an abrupt end: the notes on disk are all that is left.
  int restart() {
    setLeftoverNotes(notes);
    return removeLeftovers();
  }
  std::size_t noteCount() const { return std::distance(fs::directory_iterator(notes), fs::directory_iterator()); }
};

TEST(Leftovers, AnAbruptEndLeavesNothingOfOursAndTouchesNothingElse) {
  fixture f;
  const std::string d = f.downloads;
  write(d + "/crashed.pdf.part");
  noteUnfinished(d + "/crashed.pdf.part");
  fs::create_directory(d + "/.lunvo-download-AbC123");
  write(d + "/.lunvo-download-AbC123/download");
  noteUnfinished(d + "/.lunvo-download-AbC123");
  // Replaced by somebody else's file under the same name after it was noted.
  write(d + "/replaced.zip.part");
  noteUnfinished(d + "/replaced.zip.part");
  fs::rename(d + "/replaced.zip.part", d + "/moved-away");
  write(d + "/replaced.zip.part", "theirs");
  // Finished: it took its own name, the note was not dropped before the end.
  write(d + "/done.txt.part");
  noteUnfinished(d + "/done.txt.part");
  fs::rename(d + "/done.txt.part", d + "/done.txt");
  // Not what the app ever writes: a file without the partial suffix, a link.
  write(d + "/notes.txt");
  noteUnfinished(d + "/notes.txt");
  fs::create_symlink(d + "/notes.txt", d + "/link.part");
  noteUnfinished(d + "/link.part");

  EXPECT_EQ(f.restart(), 2);
  EXPECT_FALSE(fs::exists(d + "/crashed.pdf.part"));
  EXPECT_FALSE(fs::exists(d + "/.lunvo-download-AbC123"));
  EXPECT_EQ(test::readFile(d + "/replaced.zip.part"), "theirs");
  EXPECT_TRUE(fs::exists(d + "/done.txt"));
  EXPECT_TRUE(fs::exists(d + "/notes.txt"));
  EXPECT_TRUE(fs::is_symlink(d + "/link.part"));
  EXPECT_EQ(f.noteCount(), 0u);
  EXPECT_EQ(f.restart(), 0);
}

TEST(Leftovers, FinishedRemovedAndRunningOnesKeepTheirFiles) {
  fixture f;
  // A save that finished and one that failed leave no note.
  result<reservation> ok = reserveDownload("report.pdf", f.downloads);
  ASSERT_TRUE(ok) << ok.error().message;
  ::close(ok->fd);
  result<reservation> gone = reserveDownload("report.pdf", f.downloads);
  ASSERT_TRUE(gone) << gone.error().message;
  ::close(gone->fd);
  EXPECT_EQ(f.noteCount(), 2u);
  EXPECT_EQ(*finishDownload(ok->path), f.downloads + "/report.pdf");
  removeUnfinished(gone->path);
  EXPECT_FALSE(fs::exists(gone->path));
  EXPECT_EQ(f.noteCount(), 0u);

  // An unfinished one of this run is removed at the next start...
  result<reservation> open = reserveDownload("open.bin", f.downloads);
  ASSERT_TRUE(open) << open.error().message;
  ::close(open->fd);
  // ...but not one that another instance still running (here the parent) writes.
  write(f.downloads + "/other.bin.part");
  struct stat st{};
  ASSERT_EQ(::stat((f.downloads + "/other.bin.part").c_str(), &st), 0);
  write(f.notes + "/" + std::to_string(::getppid()) + "-1",
        std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + f.downloads + "/other.bin.part");

  EXPECT_EQ(f.restart(), 1);
  EXPECT_FALSE(fs::exists(open->path));
  EXPECT_TRUE(fs::exists(f.downloads + "/other.bin.part"));
  EXPECT_TRUE(fs::exists(f.downloads + "/report.pdf"));
}

}  // namespace
