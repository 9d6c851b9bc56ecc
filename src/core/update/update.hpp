#pragma once
// Self-update: the hourly release check, the checked download, the verified
// installation with its swap, and the restart into the new bundle.
//
// Failures are values: every function that can fail returns a short message,
// "" meaning no failure. The outermost caller (the update loop) logs them.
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
  std::string err;     // "" on exit code 0; "exit status N", or why it could not start
  std::string output;  // standard output and standard error together
};

// Runs `name`, found through PATH, with standard input on the null device and the
// environment inherited. With catchOutput false, its output goes to the null device.
toolRun runTool(const std::string& name, const std::vector<std::string>& args, bool catchOutput = true);

// ---- HTTP -----------------------------------------------------------------

// How requests are made. The app always uses the defaults: the system's trust store.
struct client {
  std::string caFile;         // tests only: trust this CA bundle instead
  long connectTimeout = 30;   // seconds to establish a connection (TCP and TLS)
  long lowSpeedTime = 60;     // seconds below lowSpeedLimit bytes/s before giving up
  long lowSpeedLimit = 1;
  long maxRedirects = 9;      // a chain of at most ten requests
};

struct fetched {
  std::string err;   // the client's failure when no response arrived
  long status = 0;
  std::string body;  // at most the limit asked for
  std::string readErr;  // a failure while reading the body after the response began
};

// GET url; reads at most `limit` bytes of the body and drops the connection after.
fetched fetchSmall(const client& c, const std::string& url, std::size_t limit);

// GET url into the file at path, at most `limit` bytes, hashing in the same pass.
struct streamed {
  std::string err;   // "" when the body was copied (up to the limit)
  std::int64_t count = 0;
  std::string sha256;  // lowercase hex of what was copied
};
streamed fetchToFile(const client& c, const std::string& url, const std::string& path, std::int64_t limit);

// ---- installation ----------------------------------------------------------

// The renames of the swap, replaceable so tests can make one fail.
// Each returns 0 or an errno value.
struct swapOps {
  std::function<int(const std::string& from, const std::string& to)> rename;
  // Exchanges two paths in one step; ENOSYS/EINVAL/EOPNOTSUPP when not offered.
  std::function<int(const std::string& a, const std::string& b)> exchange;
};
swapOps systemSwapOps();

// What an installation uses from outside. The app uses client{}, the build's team
// identifier and systemSwapOps().
struct installer {
  client http;
  std::string team;
  swapOps fs = systemSwapOps();
};

// Fetches the release's image into path; checks its size, then its SHA-256.
std::string download(const release& r, const std::string& path, const client& c = {});

// Checks the bundle's code signature, signing team and notarisation, in that order.
std::string verify(const std::string& bundle, const std::string& team);

// True when `codesign -dv` output has a line that is exactly "TeamIdentifier=<team>".
bool signedByTeam(std::string_view codesignOutput, std::string_view team);

// Puts staging in place of running, keeping running at running+".old" until the
// new one stands and putting it back if that fails.
std::string swapIn(const std::string& staging, const std::string& running, const swapOps& fs);

// Downloads, mounts, copies, verifies and swaps the release's bundle in place of
// the bundle at `running`. Leaves no update folder, mount, staging or old bundle
// behind on success.
std::string install(const release& r, const std::string& running, const installer& in);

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

// The command the detached shell runs: wait a second, then `opener "<bundle>"`.
std::string openCommand(std::string_view opener, std::string_view bundle);

// This platform's restart command for a bundle: on macOS /usr/bin/open with the
// bundle, elsewhere the bundle's own executable Contents/MacOS/<exeName>.
std::string relaunchCommand(std::string_view bundle, std::string_view exeName);

// Starts `/bin/sh -c command` detached in a session of its own, standard streams
// on the null device. Returns "" once started.
std::string startDetached(const std::string& command);

// Starts the restart command for the running bundle and quits the app (the quit
// runs on the UI thread and this waits for it). Silent on failure.
void relaunch(shell& s);

}  // namespace lunvo
