#pragma once
// Self-update: the hourly release check, the checked download, the verified
// installation with its swap, and the restart into the new bundle.
//
// Failures are values: every function that can fail returns a short message,
// "" meaning no failure. The outermost caller (the update loop) logs them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.hpp"
#include "core/shell.hpp"

namespace lunvo {

// The release record that the console's release endpoint answers.
struct release {
  std::string Version;  // "V1.2.3"
  std::string SHA256;   // of the disk image, 64 lowercase hex characters
  std::int64_t Size = 0;
  std::string URL;      // where the disk image is fetched with GET
};

// Reads the release record from a response body. Only the first 4,096 bytes are
// considered and only the first JSON value in them; keys match exactly or without
// regard to ASCII letter case; null leaves a field empty. Gives nothing, with a
// short message in err, for an empty body, a value that does not close within the
// limit, a value that is neither an object nor null, or a field of the wrong type.
std::optional<release> decodeRelease(std::string_view body, std::string& err);

// The most bytes of the release endpoint's body that are read.
inline constexpr std::size_t releaseBodyLimit = 4096;
// The most bytes of a disk image that are downloaded.
inline constexpr std::int64_t imageLimit = 200LL * 1024 * 1024;

// True when version a is newer than version b. Each reads as major.minor.patch
// after dropping leading V/v; see versionTriple.
bool newer(std::string_view a, std::string_view b);

struct versionTriple {
  std::int64_t major = 0, minor = 0, patch = 0;
};
versionTriple readVersion(std::string_view v);

// ---- the running bundle --------------------------------------------------

// Records the path of the executable (argv[0], or the kernel's record when argv[0]
// names no path) and the working directory at start-up. Call once from main.
void noteStartup(const char* argv0);

struct pathResult {
  std::string path;
  std::string err;  // "" when path is good
};

// The bundle that holds the executable `exe`: three levels up, tidied lexically.
// A relative exe is joined to cwd; cwdErr is the failure of learning cwd ("" if none).
pathResult bundlePathOf(std::string_view exe, std::string_view cwd, std::string_view cwdErr);

// bundlePathOf over what noteStartup recorded.
pathResult bundlePath();

// The executable's file name as recorded at start-up ("" before noteStartup).
std::string executableName();

// ---- outside tools --------------------------------------------------------

struct toolRun {
  std::string err;     // "" on exit code 0; "exit status N", "killed after N s", or why it could not start
  std::string output;  // standard output and standard error together
  bool killed = false; // it ran past its time limit and was killed
};

// How long one tool run may take before it is killed: a hung hdiutil or spctl must
// not stop every later check.
inline constexpr std::chrono::milliseconds toolLimit = std::chrono::minutes(10);

// Runs `name`, found through PATH, with standard input on the null device and the
// environment inherited. With catchOutput false, its output goes to the null device.
// The tool runs in a process group of its own; past `limit` the whole group is
// killed and the run fails with "killed after N s".
toolRun runTool(const std::string& name, const std::vector<std::string>& args, bool catchOutput = true,
                std::chrono::milliseconds limit = toolLimit);

// "3 s", or "1.5 s" for a time that is not whole seconds.
std::string secondsText(std::chrono::milliseconds t);

// ---- HTTP -----------------------------------------------------------------

// How requests are made. The app always uses the defaults: the system's trust store.
struct client {
  std::string caFile;         // tests only: trust this CA bundle instead
  long connectTimeout = 30;   // seconds to establish a connection (TCP and TLS)
  long lowSpeedTime = 60;     // seconds below lowSpeedLimit bytes/s before giving up
  long lowSpeedLimit = 1;
  long maxRedirects = 9;      // a chain of at most ten requests
  // The release check as a whole, from the request to the end of the body.
  std::chrono::milliseconds checkTime = std::chrono::minutes(2);
  // The image as a whole: imageBaseTime plus its size at imageFloorRate, so a
  // sender that trickles cannot hold an installation (and every later check).
  std::chrono::milliseconds imageBaseTime = std::chrono::minutes(2);
  std::int64_t imageFloorRate = 64 * 1024;  // bytes per second
};

// The overall time limit of downloading an image of `size` bytes (at most imageLimit).
std::chrono::milliseconds imageDeadline(const client& c, std::int64_t size);

struct fetched {
  std::string err;   // the client's failure when no response arrived
  long status = 0;
  std::string body;  // at most the limit asked for
  std::string readErr;  // a failure while reading the body after the response began
};

// GET url; reads at most `limit` bytes of the body and drops the connection after.
// Past c.checkTime the request fails with "not finished within N s".
fetched fetchSmall(const client& c, const std::string& url, std::size_t limit);

// GET url into the file at path, at most `limit` bytes, hashing in the same pass.
struct streamed {
  std::string err;   // "" when the body was copied (up to the limit)
  std::int64_t count = 0;
  std::string sha256;  // lowercase hex of what was copied
};
// A deadline above zero ends the transfer there with "download: not finished within N s".
streamed fetchToFile(const client& c, const std::string& url, const std::string& path, std::int64_t limit,
                     std::chrono::milliseconds deadline = {});

// ---- installation ----------------------------------------------------------

// The file-system calls of the swap, replaceable so tests can make one fail or
// watch their order. Each returns 0 or an errno value.
struct swapOps {
  std::function<int(const std::string& from, const std::string& to)> rename;
  // Exchanges two paths in one step (renameat2 RENAME_EXCHANGE on Linux, renamex_np
  // RENAME_SWAP on macOS); ENOSYS/EINVAL/EOPNOTSUPP when not offered.
  std::function<int(const std::string& a, const std::string& b)> exchange;
  // Writes one file or folder (not a symbolic link) through to the disk.
  std::function<int(const std::string& path)> flush;
};
swapOps systemSwapOps();

// What an installation uses from outside. The app uses client{}, the build's team
// identifier, toolLimit and systemSwapOps().
struct installer {
  client http;
  std::string team;
  swapOps fs = systemSwapOps();
  std::chrono::milliseconds tools = toolLimit;  // the time limit of each tool run
};

// Fetches the release's image into path; checks its size, then its SHA-256.
std::string download(const release& r, const std::string& path, const client& c = {});

// Checks the bundle's code signature, signing team and notarisation, in that order.
// The team is checked twice: in `codesign -dv`'s text, and by the designated
// requirement teamRequirement(team), which codesign evaluates against the signing
// certificate itself (the text alone repeats names the bundle chooses).
std::string verify(const std::string& bundle, const std::string& team, std::chrono::milliseconds limit = toolLimit);

// anchor apple generic and certificate leaf[subject.OU] = "<team>"
std::string teamRequirement(std::string_view team);

// True when `codesign -dv` output has a line that is exactly "TeamIdentifier=<team>".
bool signedByTeam(std::string_view codesignOutput, std::string_view team);

// Puts staging in place of running, keeping running at running+".old" until the
// new one stands and putting it back if that fails. The old bundle is removed only
// once the folder holding both has been flushed.
std::string swapIn(const std::string& staging, const std::string& running, const swapOps& fs);

// Under the lock of the bundle's folder: removes a leftover staging bundle, checks
// that the folder is writable, then downloads, mounts, copies into a staging folder
// made exclusively, verifies, flushes and swaps the release's bundle in place of
// the bundle at `running`. Leaves no update folder, mount, staging or old bundle
// behind on success. An installation that finds the lock taken returns at once
// with a message that it skipped this round.
std::string install(const release& r, const std::string& running, const installer& in);

// ---- the folders of an installation ------------------------------------------

// An exclusive lock on a folder (flock on the folder itself), held while it lives.
// busy: someone else holds it; err: the folder could not be opened.
struct folderLock {
  int fd = -1;
  bool busy = false;
  std::string err;
  explicit folderLock(const std::string& dir);
  ~folderLock();
  folderLock(const folderLock&) = delete;
  folderLock& operator=(const folderLock&) = delete;
};

// "" when a file can be made in dir (made and removed again), else why not.
std::string checkWritable(const std::string& dir);

// Makes the staging folder; fails if anything, a symbolic link too, stands there.
std::string makeStaging(const std::string& path);

// Flushes every file and folder under root, then root itself (links are skipped).
std::string flushTree(const std::string& root, const swapOps& fs);

// The system's temporary folder: TMPDIR, or /tmp when that is empty.
std::string tempBase();

// Removes this user's own update folders in `base` that no running installation
// holds (each installation locks its folder) and that have not changed for minAge;
// a disk image left mounted in one is detached first. Gives the folders removed.
std::vector<std::string> removeStaleUpdateFolders(const std::string& base,
                                                  std::chrono::seconds minAge = std::chrono::minutes(1),
                                                  std::chrono::milliseconds limit = toolLimit);

// Names beside the running bundle.
std::string stagingPathFor(const std::string& running);  // ".Lunvo Remote.update.app" beside it
std::string oldPathFor(const std::string& running);      // running + ".old"

// ---- the check and the loop -------------------------------------------------

// One release check, and the installation when a newer release is offered.
std::string checkUpdate(shell& s);
std::string checkUpdate(shell& s, const installer& in);

// Waits 5 seconds, then checks every hour, logging "update: <message>" on failure.
[[noreturn]] void updateLoop(shell& s);

// ---- restart ---------------------------------------------------------------

// text inside double quotes for /bin/sh: \ before each ", \, $ and `.
std::string shellQuote(std::string_view text);

// How long the restart waits for the old process to exit before it starts anyway.
inline constexpr std::chrono::milliseconds exitWait = std::chrono::seconds(20);

// The command the detached shell runs: wait (checking every 0.1 s, at most `wait`)
// until process `pid` has exited, then `exec opener "<bundle>"`.
std::string openCommand(std::string_view opener, std::string_view bundle, long pid,
                        std::chrono::milliseconds wait = exitWait);

// This platform's restart command for a bundle once process pid has exited: on
// macOS /usr/bin/open with the bundle, elsewhere the bundle's own executable
// Contents/MacOS/<exeName>.
std::string relaunchCommand(std::string_view bundle, std::string_view exeName, long pid,
                            std::chrono::milliseconds wait = exitWait);

// Starts `/bin/sh -c command` detached in a session of its own, standard streams
// on the null device. Returns "" once started.
std::string startDetached(const std::string& command);

// Starts the restart command for the running bundle, which waits (at most `wait`)
// for this process to exit, and quits the app (the quit runs on the UI thread and
// this waits for it). Silent on failure.
void relaunch(shell& s, std::chrono::milliseconds wait = exitWait);

}  // namespace lunvo
