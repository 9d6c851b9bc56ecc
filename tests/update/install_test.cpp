// The installation's fault matrix: stand-in tools on PATH, a running bundle laid out
// in a temporary folder, and the state of every path after each failing step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>

#include "fixture.hpp"

using namespace lunvo;
using namespace lunvo::test;

namespace {

// Drives install through its steps with scripts in place of the macOS tools and looks at what is
// left on disk. An installation fetches the image into a folder under TMPDIR, mounts it, copies
// the bundle to a hidden staging path beside the running one, checks signature, signer and
// notarisation, and swaps the two. FaultMatrix breaks one step per row and records the swap
// through the functions in installer::fs. The later tests cover a full checkUpdate, two
// installations at once, and the clearing of old update folders at startup.
const std::string team = LUNVO_TEST_TEAM;
// Stands for what codesign -dv reports about a properly signed bundle. The signer check needs the
// team on a TeamIdentifier line of its own; the other mentions do not count.
const std::string goodSigner = "Identifier=com.lunvo.remote\nAuthority=Developer ID Application: Irvane (" + team +
                               ")\nTeamIdentifier=" + team + "\n";

enum class image { good, notAnImage, noBundle, badSignature, otherTeam, teamInIdentifier, teamInAuthority,
                   teamLowerCase, teamWithSuffix, teamInExeName, adHoc, rejected, busy, hangMount, hangCheck };

// What stands at the staging path before the installation (or is planted there
// while the image downloads).
enum class before { nothing, leftovers, leftoverCopy, leftLink, plantedLink };

// The defaults describe a plain success by exchange, so a row names only what differs. Designated
// initialisers must follow the order of declaration, so a new field belongs where the rows can
// list it in that order.
struct row {
  const char* name;
  image img = image::good;
  bool serve = true;            // false: the release URL answers 404
  bool exchange = true;         // false: the system offers no atomic exchange
  // Renames are counted from 1, so 0 fails none.
  int failRename = 0;           // fail the Nth rename (1 or 2) with EIO
  const char* running = "Lunvo Remote.app";
  before staged = before::nothing;
  bool unwritable = false;      // the bundle's folder cannot be written to
  const char* step = "";        // the failing step; "" for success
  std::string want;             // message; a prefix when it ends in "*"
  const char* runningHolds = "new";
  const char* stagingHolds = "";  // "" absent, else what its executable holds
  bool mounted = true;          // a detach is expected
  // The server counts a request before it looks for the file, so the row that ends in 404 keeps
  // this true.
  bool downloads = true;        // the image is fetched
  bool hangs = false;           // a tool hangs: a short time limit, and the run ends well within it
};

}  // namespace

TEST(UpdateInstall, FaultMatrix) {
  tempDir t;
  standIns tools(t.path);
  releaseServer srv;
  const std::string apps = t.path + "/Applications";
  const std::string tmp = tmpIn(t);
  // Keeps the update folder inside the test's own folder, where a leftover shows up as a non-empty
  // tmp.
  scopedEnv tmpdir("TMPDIR", tmp);

  auto msg = [](const std::string& head, const std::string& staging, const std::string& tail) { return head + staging + tail; };
  // The name is fixed and does not follow the running bundle's: the row that runs Remote.app
  // expects this same path in its rename message.
  std::string staging = apps + "/.Lunvo Remote.update.app";
  const std::string elsewhere = t.path + "/elsewhere";  // where a planted link points
  fs::permissions(t.path, fs::perms(0755));  // lets the rows without write access pass through

  // The two rename rows end differently. If the first fails, nothing has moved and the staged copy
  // is removed. If the second fails, the old bundle has already been moved to .old; it must be
  // back at its own path afterwards, and the new copy stays at the staging path. The rows without
  // a download show that the staging path and the folder are tested before anything is fetched.
  const row rows[] = {
      {.name = "success by exchange", .want = ""},
      {.name = "success by two renames", .exchange = false, .want = ""},
      {.name = "a bundle with another name", .running = "Remote.app", .want = ""},
      {.name = "leftovers are removed first", .staged = before::leftovers, .want = ""},
      {.name = "a link left at the staging path is removed, not followed", .staged = before::leftLink, .want = ""},
      {.name = "a leftover that cannot be removed: no download", .staged = before::leftoverCopy, .unwritable = true,
       .step = "staging", .want = "staging: cannot remove the leftover " + staging + ": Permission denied", .runningHolds = "old",
       .stagingHolds = "half a copy", .mounted = false, .downloads = false},
      {.name = "a folder that cannot be written to: no download", .unwritable = true,
       .step = "folder", .want = "folder: cannot write to " + apps + ": Permission denied", .runningHolds = "old", .mounted = false,
       .downloads = false},
      {.name = "a link planted during the download is not written through", .staged = before::plantedLink,
       .step = "staging", .want = "staging: cannot create " + staging + ": File exists", .runningHolds = "old"},
      {.name = "a failing unmount changes nothing", .img = image::busy, .want = ""},
      {.name = "download", .serve = false, .step = "download", .want = "download: 404", .runningHolds = "old", .mounted = false},
      {.name = "mount", .img = image::notAnImage, .step = "mount", .want = "mount: exit status 2 tar: *", .runningHolds = "old", .mounted = false},
      {.name = "copy", .img = image::noBundle, .step = "copy", .want = "copy: exit status 1 cp: *", .runningHolds = "old"},
      {.name = "signature", .img = image::badSignature,
       .step = "signature", .want = msg("signature: exit status 1 ", staging, ": a sealed resource is missing or invalid\n"), .runningHolds = "old"},
      {.name = "team", .img = image::otherTeam, .step = "signer", .want = "not signed by Irvane", .runningHolds = "old"},
      {.name = "team in an identifier", .img = image::teamInIdentifier, .step = "signer", .want = "not signed by Irvane", .runningHolds = "old"},
      {.name = "team in a certificate name", .img = image::teamInAuthority, .step = "signer", .want = "not signed by Irvane", .runningHolds = "old"},
      {.name = "team in lower case", .img = image::teamLowerCase, .step = "signer", .want = "not signed by Irvane", .runningHolds = "old"},
      {.name = "team with more after it", .img = image::teamWithSuffix, .step = "signer", .want = "not signed by Irvane", .runningHolds = "old"},
      {.name = "team in the executable's name", .img = image::teamInExeName, .step = "signer", .want = "not signed by Irvane",
       .runningHolds = "old"},
      {.name = "team text right, signed ad hoc", .img = image::adHoc, .step = "signer", .want = "not signed by Irvane", .runningHolds = "old"},
      {.name = "a hung mount is killed and detached", .img = image::hangMount, .step = "mount", .want = "mount: killed after 2 s ",
       .runningHolds = "old", .hangs = true},
      {.name = "a hung check is killed", .img = image::hangCheck, .step = "notarisation", .want = "not notarised: killed after 2 s ",
       .runningHolds = "old", .hangs = true},
      {.name = "notarisation", .img = image::rejected, .step = "notarisation", .want = msg("not notarised: exit status 3 ", staging, ": rejected\n"),
       .runningHolds = "old"},
      {.name = "first rename", .exchange = false, .failRename = 1,
       .step = "swap", .want = "rename " + apps + "/Lunvo Remote.app " + apps + "/Lunvo Remote.app.old: Input/output error", .runningHolds = "old"},
      {.name = "second rename", .exchange = false, .failRename = 2,
       .step = "swap", .want = "rename " + staging + " " + apps + "/Lunvo Remote.app: Input/output error", .runningHolds = "old",
       .stagingHolds = "new"},
      {.name = "refused exchange falls back to the renames", .exchange = false, .failRename = 2, .running = "Remote.app",
       .step = "swap", .want = "rename " + staging + " " + apps + "/Remote.app: Input/output error", .runningHolds = "old", .stagingHolds = "new"},
  };

  // Gives each row its own image folder and file name, so an image packed for one row cannot
  // contain files of another.
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Rows share these paths, so both are rebuilt; otherwise the staging copy a failed rename
    // leaves would count as a leftover in the next row.
    fs::remove_all(apps);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    const std::string running = apps + "/" + r.running;
    layBundle(running, "old", goodSigner);
    if (r.staged == before::leftovers) {
      layBundle(running + ".old", "older", goodSigner);
    }
    if (r.staged == before::leftovers || r.staged == before::leftoverCopy) layBundle(staging, "half a copy", goodSigner);
    if (r.staged == before::leftLink) fs::create_directory_symlink(elsewhere, staging);
    // Drops the hook of an earlier row, which would plant its link again.
    srv.onImage = nullptr;
    if (r.staged == before::plantedLink) srv.onImage = [&] { fs::create_directory_symlink(elsewhere, staging); };

    // The disk image of this row.
    std::string root = t.path + "/image" + std::to_string(++n);
    std::string app = root + "/Lunvo Remote.app";
    std::string signer = goodSigner, certTeam = team, exe = "lunvo-remote";
    // Most cases change only the printed text and leave the certificate's team right, so the text
    // check alone has to refuse them. adHoc does the reverse: the text is right and the
    // certificate has no team, so only the requirement passed to codesign can refuse it.
    switch (r.img) {
      case image::otherTeam: signer = "TeamIdentifier=EVILTEAM00\n"; break;
      // The team's line appears inside another line, which a plain substring search would accept.
      case image::teamInIdentifier: signer = "Identifier=com.evil.TeamIdentifier=" + team + "\nTeamIdentifier=EVILTEAM00\n"; break;
      case image::teamInAuthority:
        signer = "Authority=Developer ID Application: TeamIdentifier=" + team + " (EVILTEAM00)\nTeamIdentifier=EVILTEAM00\n";
        break;
      case image::teamLowerCase: signer = "TeamIdentifier=" + std::string("lunvo00000") + "\n"; break;
      case image::teamWithSuffix: signer = "TeamIdentifier=" + team + "X\n"; break;
      case image::teamInExeName:  // codesign -dv repeats the name: a line that is exactly our team's
        // The line break in the file name makes codesign -dv print a separate line equal to the
        // expected one. The text check cannot tell it from a real one, so the certificate's team
        // has to decide.
        exe = "lunvo-remote\nTeamIdentifier=" + team;
        signer = "Identifier=com.evil.remote\nTeamIdentifier=EVILTEAM00\n";
        certTeam = "EVILTEAM00";
        break;
      case image::adHoc: certTeam = ""; break;
      default: break;
    }
    // The bundle is intact but has another name, so the copy finds no source.
    if (r.img == image::noBundle) layBundle(root + "/Other.app", "new", signer, false, false, exe, certTeam);
    else layBundle(app, "new", signer, r.img == image::badSignature, r.img == image::rejected, exe, certTeam);
    // The marker files must be in place before packImage below, which packs the folder as it
    // stands.
    if (r.img == image::busy) writeFile(root + "/busy", "");
    if (r.img == image::hangMount) writeFile(root + "/hang", "");
    if (r.img == image::hangCheck) writeFile(app + "/Contents/_fixture/hang", "");
    // offer computes size and digest from these bytes, so even the text that is no image passes
    // the download and fails at the mount.
    std::string bytes = r.img == image::notAnImage ? std::string("not a disk image at all") : packImage(root);
    release rel = srv.offer("r" + std::to_string(n) + ".dmg", bytes);
    // Only the address changes; size and digest still belong to the image on offer.
    if (!r.serve) rel.URL = srv.base() + "/img/missing.dmg";

    installer in{.http = {.caFile = certs().ca}, .team = team};
    // Short only for the rows that hang, so that a slow machine does not fail the others.
    if (r.hangs) in.tools = std::chrono::seconds(2);
    // Every call of the swap seam in order; the flush of the folder notes whether
    // the old bundle was still there to fall back on.
    std::vector<std::string> calls;
    int renames = 0;
    swapOps real = systemSwapOps();
    // ENOSYS is how a system without the atomic exchange answers; the installation then has to go
    // on with two renames.
    in.fs.exchange = [&](const std::string& a, const std::string& b) {
      int e = r.exchange ? real.exchange(a, b) : ENOSYS;
      calls.push_back(e == 0 ? "exchange" : "no exchange");
      return e;
    };
    in.fs.rename = [&](const std::string& from, const std::string& to) {
      calls.push_back("rename");
      // A failing rename returns EIO without touching the disk. Later calls work again, which
      // leaves the way open to move the old bundle back.
      return ++renames == r.failRename ? EIO : real.rename(from, to);
    };
    in.fs.flush = [&](const std::string& path) {
      // After an exchange the old bundle lies at the staging path, after two renames at .old.
      // Before the swap the staging path holds the new copy, so the mark says something only about
      // a flush that follows the swap.
      bool oldThere = fs::exists(staging + "/Contents/MacOS/lunvo-remote") || fs::exists(running + ".old/Contents/MacOS/lunvo-remote");
      calls.push_back("flush " + path + (path == apps && oldThere ? " (old bundle kept)" : ""));
      return real.flush(path);
    };
    // Reading the log also deletes it, so the log read after the installation holds this row's
    // runs only.
    tools.taken();
    int images = srv.imageHits;

    result<> got;
    auto start = std::chrono::steady_clock::now();
    // As root the work runs on another thread, which is joined before the call returns, so got is
    // set by then.
    if (r.unwritable) withoutWriteAccess(apps, [&] { got = install(rel, running, in); });
    else got = install(rel, running, in);
    if (r.hangs) { EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)); }
    outcomeText f(got);
    EXPECT_EQ(f.step, r.step);
    if (r.want.ends_with("*")) EXPECT_TRUE(f.message.starts_with(r.want.substr(0, r.want.size() - 1))) << f.message;
    else EXPECT_EQ(f.message, r.want);
    EXPECT_EQ(srv.imageHits - images, r.downloads ? 1 : 0);

    // The running bundle's path always holds a complete bundle.
    EXPECT_EQ(readFile(running + "/Contents/MacOS/lunvo-remote"), r.runningHolds);
    // A second file besides the executable, to show that the bundle is there as a whole.
    EXPECT_TRUE(fs::exists(running + "/Contents/_fixture/signer"));
    if (r.staged == before::plantedLink) {
      EXPECT_TRUE(fs::is_symlink(staging));  // left as it was found; the next installation removes it
      fs::remove(staging);
    }
    // symlink_status looks at the path itself, so a link left there counts as present wherever it
    // points.
    if (*r.stagingHolds) EXPECT_EQ(readFile(staging + "/Contents/MacOS/lunvo-remote"), r.stagingHolds);
    else EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through a link";
    EXPECT_FALSE(fs::exists(running + ".old"));
    EXPECT_TRUE(fs::is_empty(tmp)) << "the update folder is left behind";

    std::string log = tools.taken();
    // The update folder's name continues after this prefix, so the search stops there.
    bool detached = log.find("hdiutil detach -force " + tmp + "/lunvo-remote-update") != std::string::npos;
    EXPECT_EQ(detached, r.mounted) << log;
    // A detach before the attach would also satisfy the search above, hence the comparison of
    // positions.
    if (r.mounted) { EXPECT_LT(log.find("hdiutil attach"), log.find("hdiutil detach")) << log; }

    if (got) {
      // Everything copied is on disk before the swap, the folder after it, and only
      // then does the old bundle go; the exchange is used wherever it is offered.
      auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
      // Finds the first call that moved a bundle; a refused exchange is recorded as "no exchange"
      // and is passed over.
      auto swapped = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
                       return c == "exchange" || c == "rename";
                     }) - calls.begin();
      // A flush that never happened gets the index one past the end and fails the comparison, so
      // this checks presence as well as order.
      EXPECT_LT(at("flush " + staging + "/Contents/MacOS/lunvo-remote"), swapped);
      EXPECT_LT(at("flush " + staging), swapped);
      // The mark shows that the old bundle still existed at the last flush, so it is removed only
      // once the swap is on disk.
      EXPECT_EQ(calls.back(), "flush " + apps + " (old bundle kept)");
      EXPECT_EQ(renames, r.exchange ? 0 : 2);
      if (r.exchange) { EXPECT_EQ(calls[swapped], "exchange"); }
    }
  }
}

TEST(UpdateInstall, FullCheckInstallsANewerReleaseAndRecordsItsVersion) {
  checkScene scene(goodSigner, team, "v1.0.5");
  releaseServer& srv = scene.srv;
  const std::string& running = scene.running;

  shell s;
  s.cfg = {srv.base(), "V1.0.4", team};
  installer in{.http = {.caFile = certs().ca}, .team = team};
  // No bundle path is passed in: the scene has noted the running executable with noteStartup, and
  // the check works out the bundle from that.
  EXPECT_EQ(checkUpdate(s, in), result<>{});
  EXPECT_EQ(s.updated, "v1.0.5");  // exactly as the record gave it
  EXPECT_EQ(readFile(running + "/Contents/MacOS/lunvo-remote"), "new");
  // Once installed, a check fetches nothing until the restart.
  int hits = srv.latestHits;
  EXPECT_EQ(checkUpdate(s, in), result<>{});
  EXPECT_EQ(srv.latestHits, hits);
}

// The first installation is held in its download by two promises: downloading tells the test that
// it has got there, goOn lets it continue. This fixes which one has the lock without relying on
// timing.
TEST(UpdateInstall, TwoAtOnceOneInstallsTheOtherSkips) {
  checkScene scene(goodSigner, team, "V1.0.5");
  releaseServer& srv = scene.srv;
  const std::string& running = scene.running;
  const tempDir& t = scene.t;
  // Takes the record from the JSON the scene serves, so install gets what a check would have
  // decoded.
  release rel = decodeRelease(srv.latestBody).value();

  // The first installation holds the lock while its image downloads.
  std::promise<void> downloading, goOn;
  std::shared_future<void> go = goOn.get_future().share();
  srv.onImage = [&] {
    // A promise can be set only once, so a second image request would throw here; the second
    // installation has to give up before it downloads.
    downloading.set_value();
    go.wait();
  };
  installer in{.http = {.caFile = certs().ca}, .team = team};
  result<> first;
  std::thread a([&] { first = install(rel, running, in); });
  // Without this wait the second call could take the lock first.
  downloading.get_future().wait();
  // Must return at once. If it waited for the lock the test would hang, because goOn is set only
  // afterwards.
  result<> second = install(rel, running, in);
  goOn.set_value();
  // first is written on the other thread and may be read only after the join.
  a.join();

  EXPECT_EQ(first, result<>{});
  EXPECT_EQ(second, fail(step::lock, "another installation is under way in " + t.path + "/Applications; skipping this round"));
  EXPECT_EQ(srv.imageHits, 1);
  EXPECT_EQ(readFile(running + "/Contents/MacOS/lunvo-remote"), "new");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(t.path + "/Applications")) left.push_back(e.path().filename().string());
  // Neither a staging copy, an old bundle nor a lock file may remain beside the installed one.
  EXPECT_EQ(left, std::vector<std::string>{"Lunvo Remote.app"});
}

TEST(UpdateStartup, RemovesOnlyThisUsersUpdateFoldersThatNoInstallationHolds) {
  tempDir t;
  standIns tools(t.path);
  const std::string base = t.path + "/tmp";
  const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  auto folder = [&](const std::string& name, bool old) {
    std::string path = base + "/" + name;
    writeFile(path + "/update.dmg", "part of an image");
    // Comes after the file is written, because creating an entry sets the folder's time to now.
    if (old) fs::last_write_time(path, anHourAgo);
    return path;
  };
  const std::string stale = base + "/lunvo-remote-update1234";
  // Written before the call to folder below, which then sets the old time last. The content under
  // mnt stands for an image that is still mounted.
  writeFile(stale + "/mnt/Lunvo Remote.app/Contents/Info.plist", "left mounted");
  folder("lunvo-remote-update1234", true);
  const std::string held = folder("lunvo-remote-update5678", true);
  const std::string fresh = folder("lunvo-remote-update9012", false);  // made a moment ago, not yet locked
  const std::string other = folder("lunvo-remote-update3456", true);
  const std::string unrelated = folder("lunvo-remote-cache", true);
  writeFile(t.path + "/elsewhere/keep", "not ours to remove");
  // The name matches the pattern but it is a link; following it would delete files outside the
  // base folder.
  fs::create_directory_symlink(t.path + "/elsewhere", base + "/lunvo-remote-update7890");
  bool otherUser = geteuid() == 0 && chown(other.c_str(), 65534, 65534) == 0;
  if (otherUser) fs::last_write_time(other, anHourAgo);

  // The lock lasts as long as this object, so it has to outlive the cleanup below.
  folderLock holding(held);  // as a running installation holds its folder
  // Stops the test here, since without the lock the held folder would look like a stale one.
  ASSERT_EQ(holding.fd >= 0, true) << (holding.fail ? holding.fail->message : "busy");
  std::vector<std::string> removed = removeStaleUpdateFolders(base);

  EXPECT_EQ(removed, std::vector<std::string>{stale});
  EXPECT_FALSE(fs::exists(stale));
  // The image is detached as part of the cleanup, before the log is read here.
  EXPECT_NE(tools.taken().find("hdiutil detach -force " + stale + "/mnt"), std::string::npos);
  // These three are kept for different reasons: one is locked, one is too new, one has another
  // name.
  for (const std::string& kept : {held, fresh, unrelated}) EXPECT_TRUE(fs::exists(kept + "/update.dmg")) << kept;
  if (otherUser) { EXPECT_TRUE(fs::exists(other + "/update.dmg")); }
  EXPECT_TRUE(fs::is_symlink(base + "/lunvo-remote-update7890"));
  EXPECT_EQ(readFile(t.path + "/elsewhere/keep"), "not ours to remove");
}
