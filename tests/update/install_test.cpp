// The installation's fault matrix: stand-in tools on PATH, a running bundle laid out
// in a temporary folder, and the state of every path after each failing step.
#include <gtest/gtest.h>

#include <cerrno>

#include "fixture.hpp"

using namespace lunvo;
using namespace lunvo::test;

namespace {

const std::string team = LUNVO_TEST_TEAM;
const std::string goodSigner = "Identifier=com.lunvo.remote\nAuthority=Developer ID Application: Irvane (" + team +
                               ")\nTeamIdentifier=" + team + "\n";

enum class image { good, notAnImage, noBundle, badSignature, otherTeam, teamInIdentifier, teamInAuthority,
                   teamLowerCase, teamWithSuffix, rejected, busy };

struct row {
  const char* name;
  image img = image::good;
  bool serve = true;            // false: the release URL answers 404
  bool exchange = true;         // false: the system offers no atomic exchange
  int failRename = 0;           // fail the Nth rename (1 or 2) with EIO
  const char* running = "Lunvo Remote.app";
  bool leftovers = false;       // an old bundle and a staging bundle from an earlier run
  std::string want;             // message; a prefix when it ends in "*"
  const char* runningHolds = "new";
  const char* stagingHolds = "";  // "" absent, else what its executable holds
  bool mounted = true;          // a detach is expected
};

}  // namespace

TEST(UpdateInstall, FaultMatrix) {
  tempDir t;
  standIns tools(t.path);
  releaseServer srv;
  const std::string apps = t.path + "/Applications";
  const std::string tmp = t.path + "/tmp";
  fs::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);

  auto msg = [](const std::string& head, const std::string& staging, const std::string& tail) { return head + staging + tail; };
  std::string staging = apps + "/.Lunvo Remote.update.app";

  const row rows[] = {
      {.name = "success by exchange", .want = ""},
      {.name = "success by two renames", .exchange = false, .want = ""},
      {.name = "a bundle with another name", .running = "Remote.app", .want = ""},
      {.name = "leftovers are removed first", .leftovers = true, .want = ""},
      {.name = "a failing unmount changes nothing", .img = image::busy, .want = ""},
      {.name = "download", .serve = false, .want = "download: 404", .runningHolds = "old", .mounted = false},
      {.name = "mount", .img = image::notAnImage, .want = "mount: exit status 2 tar: *", .runningHolds = "old", .mounted = false},
      {.name = "copy", .img = image::noBundle, .want = "copy: exit status 1 cp: *", .runningHolds = "old"},
      {.name = "signature", .img = image::badSignature,
       .want = msg("signature: exit status 1 ", staging, ": a sealed resource is missing or invalid\n"), .runningHolds = "old"},
      {.name = "team", .img = image::otherTeam, .want = "not signed by Irvane", .runningHolds = "old"},
      {.name = "team in an identifier", .img = image::teamInIdentifier, .want = "not signed by Irvane", .runningHolds = "old"},
      {.name = "team in a certificate name", .img = image::teamInAuthority, .want = "not signed by Irvane", .runningHolds = "old"},
      {.name = "team in lower case", .img = image::teamLowerCase, .want = "not signed by Irvane", .runningHolds = "old"},
      {.name = "team with more after it", .img = image::teamWithSuffix, .want = "not signed by Irvane", .runningHolds = "old"},
      {.name = "notarisation", .img = image::rejected, .want = msg("not notarised: exit status 3 ", staging, ": rejected\n"),
       .runningHolds = "old"},
      {.name = "first rename", .exchange = false, .failRename = 1,
       .want = "rename " + apps + "/Lunvo Remote.app " + apps + "/Lunvo Remote.app.old: Input/output error", .runningHolds = "old"},
      {.name = "second rename", .exchange = false, .failRename = 2,
       .want = "rename " + staging + " " + apps + "/Lunvo Remote.app: Input/output error", .runningHolds = "old",
       .stagingHolds = "new"},
      {.name = "refused exchange falls back to the renames", .exchange = false, .failRename = 2, .running = "Remote.app",
       .want = "rename " + staging + " " + apps + "/Remote.app: Input/output error", .runningHolds = "old", .stagingHolds = "new"},
  };

  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(apps);
    const std::string running = apps + "/" + r.running;
    layBundle(running, "old", goodSigner);
    if (r.leftovers) {
      layBundle(running + ".old", "older", goodSigner);
      layBundle(staging, "half a copy", goodSigner);
    }

    // The disk image of this row.
    std::string root = t.path + "/image" + std::to_string(++n);
    std::string app = root + "/Lunvo Remote.app";
    std::string signer = goodSigner;
    switch (r.img) {
      case image::otherTeam: signer = "TeamIdentifier=EVILTEAM00\n"; break;
      case image::teamInIdentifier: signer = "Identifier=com.evil.TeamIdentifier=" + team + "\nTeamIdentifier=EVILTEAM00\n"; break;
      case image::teamInAuthority:
        signer = "Authority=Developer ID Application: TeamIdentifier=" + team + " (EVILTEAM00)\nTeamIdentifier=EVILTEAM00\n";
        break;
      case image::teamLowerCase: signer = "TeamIdentifier=" + std::string("lunvo00000") + "\n"; break;
      case image::teamWithSuffix: signer = "TeamIdentifier=" + team + "X\n"; break;
      default: break;
    }
    if (r.img == image::noBundle) layBundle(root + "/Other.app", "new", signer);
    else layBundle(app, "new", signer, r.img == image::badSignature, r.img == image::rejected);
    if (r.img == image::busy) writeFile(root + "/busy", "");
    std::string bytes = r.img == image::notAnImage ? std::string("not a disk image at all") : packImage(root);
    release rel = srv.offer("r" + std::to_string(n) + ".dmg", bytes);
    if (!r.serve) rel.URL = srv.base() + "/img/missing.dmg";

    installer in{.http = {.caFile = certs().ca}, .team = team};
    int renames = 0;
    swapOps real = systemSwapOps();
    in.fs.exchange = [&](const std::string& a, const std::string& b) { return r.exchange ? real.exchange(a, b) : ENOSYS; };
    in.fs.rename = [&](const std::string& from, const std::string& to) {
      return ++renames == r.failRename ? EIO : real.rename(from, to);
    };
    tools.taken();

    std::string got = install(rel, running, in);
    if (r.want.ends_with("*")) EXPECT_TRUE(got.starts_with(r.want.substr(0, r.want.size() - 1))) << got;
    else EXPECT_EQ(got, r.want);

    // The running bundle's path always holds a complete bundle.
    EXPECT_EQ(readFile(running + "/Contents/MacOS/lunvo-remote"), r.runningHolds);
    EXPECT_TRUE(fs::exists(running + "/Contents/_fixture/signer"));
    if (*r.stagingHolds) EXPECT_EQ(readFile(staging + "/Contents/MacOS/lunvo-remote"), r.stagingHolds);
    else EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(running + ".old"));
    EXPECT_TRUE(fs::is_empty(tmp)) << "the update folder is left behind";

    std::string log = tools.taken();
    bool detached = log.find("hdiutil detach -force " + tmp + "/lunvo-remote-update") != std::string::npos;
    EXPECT_EQ(detached, r.mounted) << log;
    if (r.mounted) EXPECT_LT(log.find("hdiutil attach"), log.find("hdiutil detach")) << log;
  }
  unsetenv("TMPDIR");
}

TEST(UpdateInstall, FullCheckInstallsANewerReleaseAndRecordsItsVersion) {
  tempDir t;
  standIns tools(t.path);
  releaseServer srv;
  const std::string running = offerNewerRelease(t, srv, goodSigner, "v1.0.5");

  shell s;
  s.cfg = {srv.base(), "V1.0.4", team};
  installer in{.http = {.caFile = certs().ca}, .team = team};
  EXPECT_EQ(checkUpdate(s, in), "");
  EXPECT_EQ(s.updated, "v1.0.5");  // exactly as the record gave it
  EXPECT_EQ(readFile(running + "/Contents/MacOS/lunvo-remote"), "new");
  // Once installed, a check fetches nothing until the restart.
  int hits = srv.latestHits;
  EXPECT_EQ(checkUpdate(s, in), "");
  EXPECT_EQ(srv.latestHits, hits);
  unsetenv("TMPDIR");
}
