// Finding the running bundle from the executable's path.
#include <gtest/gtest.h>

#include "core/update/bundle.hpp"
#include "core/update/update.hpp"

using namespace lunvo;

// The path is made absolute and tidied first, then the folder above Contents/MacOS is judged.
// "../X.app/Contents/MacOS/x" run from /a/b becomes /a/X.app/Contents/MacOS/x, which gives
// /a/X.app. The folder's name must end in ".app" in lower case, and only then is a place under
// /Volumes refused.
TEST(UpdateBundlePath, Table) {
  struct row {
    const char* exe;
    const char* cwd;
    // A failed lookup of the working directory, passed on as the error only when exe is relative
    // and needs it.
    const char* cwdErr;
    const char* path;  // expected bundle, or "" when err is expected
    const char* err;
  } rows[] = {
      {"/Applications/Lunvo Remote.app/Contents/MacOS/lunvo-remote", "/", "", "/Applications/Lunvo Remote.app", ""},
      {"/Applications/Remote.app/Contents/MacOS/lunvo-remote", "/", "", "/Applications/Remote.app", ""},
      {"Lunvo Remote.app/Contents/MacOS/x", "/Applications", "", "/Applications/Lunvo Remote.app", ""},
      {"./Lunvo Remote.app/Contents/MacOS/x", "/Users/ann", "", "/Users/ann/Lunvo Remote.app", ""},
      {"../X.app/Contents/MacOS/x", "/a/b", "", "/a/X.app", ""},
      {"//Apps//X.app/./Contents/MacOS/../MacOS/x", "/", "", "/Apps/X.app", ""},
      {"/Apps/X.app/Contents/MacOS/x", "", "getwd: no such file", "/Apps/X.app", ""},  // absolute needs no cwd
      {"X.app/Contents/MacOS/x", "", "getwd: no such file", "", "getwd: no such file"},
      {"", "/", "", "", "cannot find executable path"},
      {"/usr/local/bin/lunvo-remote", "/", "", "", "not running from an app bundle"},
      {"/Applications/Lunvo Remote.APP/Contents/MacOS/x", "/", "", "", "not running from an app bundle"},
      {"/Volumes/Lunvo Remote/Lunvo Remote.app/Contents/MacOS/x", "/", "", "", "running from the disk image; drag it to Applications first"},
      {"/Volumes/X.APP/Contents/MacOS/x", "/", "", "", "not running from an app bundle"},  // suffix first
      {"MacOS/x", "/Volumes/Lunvo Remote.app/Contents", "", "", "running from the disk image; drag it to Applications first"},
  };
  for (const auto& r : rows) {
    result<std::string> got = bundlePathOf(r.exe, r.cwd, r.cwdErr);
    // Failures must match in step as well as message. In the other branch an unexpected error's
    // message stands in for the path, so the mismatch shows it.
    if (*r.err) EXPECT_EQ(got, fail(step::bundle, r.err)) << r.exe;
    else EXPECT_EQ(got ? *got : got.error().message, r.path) << r.exe;
  }
}

// What noteStartup records is shared by the whole process, and a later call replaces it, so each
// test that depends on it must call it first.
TEST(UpdateBundlePath, NoteStartupRecordsTheGivenPath) {
  noteStartup("/Applications/Lunvo Remote.app/Contents/MacOS/lunvo-remote");
  EXPECT_EQ(bundlePath().value(), "/Applications/Lunvo Remote.app");
  EXPECT_EQ(executableName(), "lunvo-remote");
  // A bare name was found through PATH: the kernel's record of this test program.
  noteStartup("unit_tests");
  // Holds as long as the test program itself is not built inside an .app folder.
  EXPECT_EQ(bundlePath(), fail(step::bundle, "not running from an app bundle"));
  // The name is still given when no bundle was found.
  EXPECT_EQ(executableName(), "unit_tests");
}
