// A new version put on disk by the package manager: which files count as replaced,
// the version read from a replaced executable or the engine's package, the record
// and its one log line, the links held back for the new start, and the restart
// command run for real.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "core/form.hpp"
#include "core/links.hpp"
#include "core/routes.hpp"
#include "core/update/package.hpp"
#include "core/update/replaced.hpp"
#include "fakes/recorder.hpp"
#include "fixture.hpp"

using namespace lunvo;
using namespace lunvo::test;

// This test program carries a version mark as every build of the app does.
[[gnu::used, gnu::retain, gnu::section(".lunvo_version")]] static const char testMark[] = "V9.8.7-test";

namespace {

const std::string console = "https://console.lunvo.example";
std::string session(const char* code) { return console + "/app/rt/" + code; }

// Runs fn with standard error caught; gives what was written there.
template <class F>
std::string stderrOf(F fn) {
  std::fflush(stderr);
  testing::internal::CaptureStderr();
  fn();
  std::fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

TEST(Replaced, VersionMarkOfAnExecutable) {
  tempDir t;
  std::string self = readFile("/proc/self/exe");
  writeFile(t.path + "/copy", self);
  writeFile(t.path + "/cut", self.substr(0, 4096));  // the section table lies past the cut
  writeFile(t.path + "/script", "#!/bin/sh\necho V1.0.5\n");
  struct row {
    std::string path, want;
  } rows[] = {
      {"/proc/self/exe", "V9.8.7-test"},
      {t.path + "/copy", "V9.8.7-test"},
      {t.path + "/cut", ""},
      {t.path + "/script", ""},
      {t.path + "/missing", ""},
      {"/usr/bin/dpkg-query", ""},  // an ELF program without the mark
  };
  for (const auto& r : rows) EXPECT_EQ(embeddedVersion(r.path), r.want) << r.path;
}

TEST(Replaced, OnlyAFileWithANewIdentityCounts) {
  tempDir t;
  const std::string p = t.path + "/lunvo-remote";
  struct row {
    const char* name;
    std::function<void()> change;
    bool replaced;
  } rows[] = {
      {"untouched", [] {}, false},
      {"written in place", [&] { std::ofstream(p, std::ios::app) << "more"; }, false},
      {"renamed over, as dpkg does", [&] {
         writeFile(p + ".dpkg-new", "new");
         fs::rename(p + ".dpkg-new", p);
       }, true},
      {"removed", [&] { fs::remove(p); }, false},
      {"removed and made anew", [&] {
         fs::remove(p);  // held open below, so its inode number is not reused
         writeFile(p, "new");
       }, true},
  };
  for (const auto& r : rows) {
    writeFile(p, "old");
    std::FILE* held = std::fopen(p.c_str(), "r");
    std::vector<watchedFile> files = {{p, false, identityOf(p)}};
    r.change();
    EXPECT_EQ(replacedFiles(files).size(), r.replaced ? 1u : 0u) << r.name;
    std::fclose(held);
    fs::remove(p);
  }
}

TEST(Replaced, PackageOfAFile) {
  struct row {
    const char* output;
    const char* path;
    const char* want;
  } rows[] = {
      {"dpkg: /usr/bin/dpkg-query\n", "/usr/bin/dpkg-query", "dpkg"},
      {"libwebkitgtk-6.0-4:amd64: /usr/lib/x86_64-linux-gnu/libwebkitgtk-6.0.so.4\n",
       "/usr/lib/x86_64-linux-gnu/libwebkitgtk-6.0.so.4", "libwebkitgtk-6.0-4:amd64"},
      {"diversion by dash from: /bin/sh\ndiversion by dash to: /bin/sh.distrib\ndash: /bin/sh\n", "/bin/sh", "dash"},
      {"a, b: /etc/shared\n", "/etc/shared", "a"},
      {"lunvo-remote: /usr/bin/lunvo-remote-old\n", "/usr/bin/lunvo-remote", ""},
      {"", "/usr/bin/lunvo-remote", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(ownerIn(r.output, r.path), r.want) << r.output;

  // This machine's own dpkg: its query tool belongs to the dpkg package.
  EXPECT_EQ(packageOwning("/usr/bin/dpkg-query"), "dpkg");
  EXPECT_FALSE(packageVersion("dpkg").empty());
  tempDir t;
  writeFile(t.path + "/lunvo-remote", "x");
  EXPECT_EQ(packageOwning(t.path + "/lunvo-remote"), "");
  EXPECT_EQ(packageVersion("no-such-package-lunvo"), "");
  EXPECT_EQ(engineVersion(t.path + "/lunvo-remote"), "WebKitGTK (lunvo-remote)");
  EXPECT_EQ(engineVersion("/usr/bin/dpkg-query"), "WebKitGTK " + packageVersion("dpkg"));
}

TEST(Replaced, TheFirstVersionIsRecordedAndLoggedOnce) {
  shell s;
  std::string log = stderrOf([&] {
    EXPECT_TRUE(noteReplaced(s, "V1.0.5"));
    EXPECT_FALSE(noteReplaced(s, "WebKitGTK 2.50.7-1"));
  });
  EXPECT_EQ(s.updated, "V1.0.5");
  EXPECT_NE(log.find(" updated on disk to V1.0.5; restarting when no session is open\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("WebKitGTK"), std::string::npos) << log;

  shell installed;  // a bundle installed by the self-update keeps its version
  installed.updated = "V1.0.6";
  EXPECT_EQ(stderrOf([&] { EXPECT_FALSE(noteReplaced(installed, "V1.0.5")); }), "");
  EXPECT_EQ(installed.updated, "V1.0.6");
}

TEST(Replaced, LinksArrivingDuringTheRestartWaitForTheNewStart) {
  shell s;
  s.cfg.console = console;
  recorder rec;
  rec.attach(s);
  routeTable table = buildRoutes(s);
  auto opens = [&] {
    request get{.method = "GET", .path = "/api/opens"};
    return json::parse(serve(table, get).body).get<std::vector<std::string>>();
  };

  ASSERT_TRUE(open(s, launchLinkFor(session("ABC234"))));
  EXPECT_EQ(rec.taken(), (std::vector<std::string>{"show", "focus"}));
  ASSERT_TRUE(beginRestart(s));
  EXPECT_FALSE(beginRestart(s)) << "a restart under way is not begun twice";
  // The page gets nothing now; a link that arrives is queued without calling the window forward.
  EXPECT_EQ(opens(), std::vector<std::string>{});
  ASSERT_TRUE(open(s, launchLinkFor(session("XYZ789"))));
  EXPECT_EQ(rec.taken(), std::vector<std::string>{});
  EXPECT_EQ(opens(), std::vector<std::string>{});

  std::vector<std::string> handed = takeHandover(s);
  EXPECT_EQ(handed, (std::vector<std::string>{session("ABC234"), session("XYZ789")}));
  // The restart could not start: the links go back to the page, ahead of a later one.
  ASSERT_TRUE(open(s, launchLinkFor(session("QRS456"))));
  abandonRestart(s, handed);
  EXPECT_EQ(opens(), (std::vector<std::string>{session("ABC234"), session("XYZ789"), session("QRS456")}));
  EXPECT_TRUE(beginRestart(s));
}

TEST(Replaced, LaunchLinksCarryTheirSessionLinkIntact) {
  for (std::string link : {session("ABC234"), console + "/app/rt/ABC234?x=1&y=a%20b", console + "/app/rt/ABC234#frag"}) {
    std::string launch = launchLinkFor(link);
    EXPECT_TRUE(launch.starts_with("lunvoremoteviewer:?u=https%3A%2F%2F")) << launch;
    EXPECT_EQ(decodeForm(launch.substr(launch.find('?') + 1)).get("u"), link);
  }
  EXPECT_EQ(checkLaunchLink(launchLinkFor(session("ABC234")), console).accepted, session("ABC234"));
}

TEST(Replaced, RestartEnvironmentDropsTheOneStartTokens) {
  EXPECT_EQ(restartEnvironment({"HOME=/h", "DESKTOP_STARTUP_ID=x", "DISPLAY=:1", "XDG_ACTIVATION_TOKEN=y", "A=DESKTOP_STARTUP_ID="}),
            (std::vector<std::string>{"HOME=/h", "DISPLAY=:1", "A=DESKTOP_STARTUP_ID="}));
}

// The command runs for real: it waits for a process to end, then starts the
// executable (a path with blanks and shell characters) from the start-up folder
// with the links, in the environment given.
TEST(Replaced, RestartCommandStartsTheExecutableOnceTheOldProcessHasGone) {
  tempDir t;
  const std::string dir = t.path + "/folder $HOME `x` \"q\"";
  const std::string exe = dir + "/lunvo remote";
  const std::string out = t.path + "/started";
  writeFile(exe, "#!/bin/sh\n{ pwd; echo \"$MARK\"; kill -0 \"$OLD\" 2>/dev/null && echo old-alive; for a in \"$@\"; do echo \"$a\"; done; } > \"$OUT.part\"\n"
                 "mv \"$OUT.part\" \"$OUT\"\n", true);

  pid_t old = fork();
  if (old == 0) {
    usleep(600 * 1000);
    _exit(0);
  }
  std::thread reaper([old] { waitpid(old, nullptr, 0); });
  const std::vector<std::string> links = {session("ABC234"), console + "/app/rt/XYZ789?n=1&m=$2"};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(startDetached(restartCommand(exe, dir, long(old), links),
                          {"OUT=" + out, "MARK=restarted", "OLD=" + std::to_string(old), "PATH=/usr/bin:/bin"}),
            result<>{});
  while (!fs::exists(out) && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  reaper.join();
  ASSERT_TRUE(fs::exists(out)) << "the executable never ran";
  EXPECT_EQ(readFile(out), dir + "\nrestarted\n" + launchLinkFor(links[0]) + "\n" + launchLinkFor(links[1]) + "\n");
}

}  // namespace
