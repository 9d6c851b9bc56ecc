#pragma once
// Test fixtures of the self-update: a test CA made with the openssl tool, a loopback
// HTTPS release server, stand-ins for the macOS tools on PATH, bundle layouts.
#include <httplib.h>  // built with OpenSSL support: the pkg-config flags define it
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/fsuid.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "core/update/check.hpp"
#include "core/update/folders.hpp"
#include "core/update/update.hpp"
#include "fakes/env.hpp"
#include "fakes/files.hpp"

namespace lunvo {
// How a test shows a failure it did not expect.
inline void PrintTo(const failure& f, std::ostream* os) { *os << "{step \"" << stepText(f.at) << "\", \"" << f.message << "\"}"; }
inline void PrintTo(const result<>& r, std::ostream* os) {
  if (r) *os << "{success}";
  else PrintTo(r.error(), os);
}
}  // namespace lunvo

namespace lunvo::test {

namespace fs = std::filesystem;

// An outcome as the tables write it: the step's text and the message, both "" for success.
struct outcomeText {
  std::string step, message;
  explicit outcomeText(const result<>& r) {
    if (r) return;
    step = stepText(r.error().at);
    message = r.error().message;
  }
};

inline void writeFile(const std::string& path, const std::string& text, bool executable = false) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  if (executable) chmod(path.c_str(), 0755);
}

inline std::string sha256Hex(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

// A CA and a server certificate for 127.0.0.1, made once per process.
struct testCerts {
  std::string dir, ca, cert, key;
};

inline const testCerts& certs() {
  static testCerts c = [] {
    testCerts t;
    t.dir = makeTempDir("lunvo-update-ca");
    t.ca = t.dir + "/ca.crt";
    t.cert = t.dir + "/server.crt";
    t.key = t.dir + "/server.key";
    std::string caKey = t.dir + "/ca.key", csr = t.dir + "/server.csr", ext = t.dir + "/server.ext";
    writeFile(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", caKey, "-out", t.ca,
         "-subj", "/CN=Lunvo update test CA", "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", t.key, "-out", csr,
         "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", csr, "-CA", t.ca, "-CAkey", caKey, "-CAcreateserial", "-out", t.cert, "-days", "2",
         "-extfile", ext},
    };
    for (const auto& args : steps) {
      toolRun r = runTool("openssl", args);
      if (!r.ok) throw std::runtime_error("openssl: " + r.why + " " + r.output);
    }
    return t;
  }();
  return c;
}

// The console's release endpoint and the disk images, over HTTPS on loopback.
struct releaseServer {
  httplib::SSLServer svr{certs().cert.c_str(), certs().key.c_str()};
  int port = 0;
  std::thread th;
  std::mutex m;
  int latestStatus = 200;
  std::string latestBody = "null";
  std::atomic<int> latestHits{0};
  std::atomic<int> imageHits{0};
  std::map<std::string, std::string> files;  // "/img/<name>" -> bytes
  std::function<void()> onImage;  // runs before an image is served (set it before the request)

  releaseServer() {
    svr.Get("/api/mac-app/latest", [this](const httplib::Request&, httplib::Response& res) {
      ++latestHits;
      std::lock_guard l(m);
      res.status = latestStatus;
      res.set_content(latestBody, latestStatus == 404 ? "text/html" : "application/json");
    });
    svr.Get(R"(/img/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      ++imageHits;
      if (onImage) onImage();
      std::lock_guard l(m);
      auto it = files.find(req.matches[1]);
      if (it == files.end()) {
        res.status = 404;
        res.set_content("<html>not found</html>", "text/html");
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // /redirect/N/<path>: N redirects, each with a body of its own, then /<path>.
    svr.Get(R"(/redirect/(\d+)/(.*))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      std::string rest = req.matches[2];
      res.set_redirect(n > 1 ? "/redirect/" + std::to_string(n - 1) + "/" + rest : "/" + rest);
      res.set_content("<html>moved</html>", "text/html");
    });
    // /stream/N: N bytes of 'x', produced as they are sent.
    svr.Get(R"(/stream/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      std::size_t total = std::stoull(req.matches[1]);
      res.set_content_provider(total, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 static const std::string block(1 << 16, 'x');
                                 std::size_t n = std::min(length, block.size());
                                 (void)offset;
                                 return sink.write(block.data(), n);
                               });
    });
    // /trickle/N[/...]: N bytes of 'x', one every 100 ms.
    svr.Get(R"(/trickle/(\d+)(/.*)?)", [](const httplib::Request& req, httplib::Response& res) {
      std::size_t total = std::stoull(req.matches[1]);
      res.set_content_provider(total, "application/octet-stream", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return sink.write("x", 1);
      });
    });
    // /broken: promises 1000 bytes, sends 500 and hangs up.
    svr.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;
        return sink.write(std::string(500, 'x').data(), 500);
      });
    });
    port = svr.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("release server: cannot listen");
    th = std::thread([this] { svr.listen_after_bind(); });
    while (!svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~releaseServer() {
    svr.stop();
    th.join();
  }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }
  void answer(int status, std::string body) {
    std::lock_guard l(m);
    latestStatus = status;
    latestBody = std::move(body);
  }
  // Serves `bytes` at /img/<name> and gives a release record for them.
  release offer(const std::string& name, const std::string& bytes, const std::string& version = "V1.0.5") {
    std::lock_guard l(m);
    files[name] = bytes;
    return {version, sha256Hex(bytes), std::int64_t(bytes.size()), base() + "/img/" + name};
  }
};

// Stand-ins for hdiutil, ditto, codesign and spctl: scripts in <dir>/bin, put first
// on PATH. A disk image is a tar archive; attach unpacks it at the mount point.
// What the stand-ins do with a bundle is decided by files in its Contents/_fixture:
// "bad-signature", "signer" (what codesign -dv prints after the executable's path),
// "team" (the team of the signing certificate, which a requirement is checked
// against; none: signed ad hoc), "rejected", and "hang" (spctl never ends).
// Every run is appended to <dir>/tools.log; a file "busy" at the image's root makes
// the detach fail, and a file "hang" there makes the attach never end.
struct standIns {
  std::string dir, log;
  std::optional<scopedEnv> path, toolsLog;  // put back when the stand-ins go
  explicit standIns(const std::string& root) : dir(root + "/bin"), log(root + "/tools.log") {
    writeFile(dir + "/hdiutil", R"(#!/bin/sh
echo "hdiutil $*" >> "$LUNVO_TOOLS_LOG"
case "$1" in
attach)
  [ $# -eq 7 ] && [ "$2 $3 $4 $5" = "-nobrowse -readonly -noautoopen -mountpoint" ] || { echo "hdiutil: bad arguments" >&2; exit 64; }
  mkdir "$6" && tar -xf "$7" -C "$6" || exit
  if [ -e "$6/hang" ]; then sleep 600; fi ;;
detach)
  [ $# -eq 3 ] && [ "$2" = -force ] || exit 64
  if [ -e "$3/busy" ]; then echo "hdiutil: couldn't unmount - Resource busy" >&2; exit 16; fi
  rm -rf "$3" ;;
*) exit 64 ;;
esac
)", true);
    // Into an existing folder, ditto copies the source's contents (following a link there).
    writeFile(dir + "/ditto", R"(#!/bin/sh
echo "ditto $*" >> "$LUNVO_TOOLS_LOG"
[ $# -eq 2 ] || exit 64
if [ -d "$2" ]; then cp -a "$1/." "$2/"; else cp -a "$1" "$2"; fi
)", true);
    writeFile(dir + "/codesign", R"sh(#!/bin/sh
echo "codesign $*" >> "$LUNVO_TOOLS_LOG"
case "$1" in
--verify)
  [ "$2 $3" = "--deep --strict" ] || exit 64
  case $# in 4) req= b="$4" ;; 5) req="$4" b="$5" ;; *) exit 64 ;; esac
  if [ -e "$b/Contents/_fixture/bad-signature" ]; then echo "$b: a sealed resource is missing or invalid" >&2; exit 1; fi
  [ -z "$req" ] && exit 0
  case "$req" in
  '-R=anchor apple generic and certificate leaf[subject.OU] = "'*'"') ;;
  *) echo "codesign: unknown requirement $req" >&2; exit 2 ;;
  esac
  want=${req#*\"} want=${want%\"}
  if [ ! -s "$b/Contents/_fixture/team" ] || [ "$(cat "$b/Contents/_fixture/team")" != "$want" ]; then
    echo "$b: valid on disk" >&2
    echo "$b: does not satisfy its designated Requirement" >&2
    exit 3
  fi ;;
-dv)
  [ $# -eq 3 ] && [ "$2" = --verbose=2 ] || exit 64
  for exe in "$3"/Contents/MacOS/*; do echo "Executable=$exe" >&2; break; done
  cat "$3/Contents/_fixture/signer" >&2
  exit 1 ;;
*) exit 64 ;;
esac
)sh", true);
    writeFile(dir + "/spctl", R"(#!/bin/sh
echo "spctl $*" >> "$LUNVO_TOOLS_LOG"
[ $# -eq 4 ] && [ "$1 $2 $3" = "--assess --type execute" ] || exit 64
if [ -e "$4/Contents/_fixture/hang" ]; then sleep 600; fi
if [ -e "$4/Contents/_fixture/rejected" ]; then echo "$4: rejected" >&2; exit 3; fi
)", true);
    const char* was = std::getenv("PATH");
    path.emplace("PATH", dir + ":" + (was ? was : "/usr/bin:/bin"));
    toolsLog.emplace("LUNVO_TOOLS_LOG", log);
  }
  std::string taken() {
    std::string s = readFile(log);
    std::error_code ec;
    fs::remove(log, ec);
    return s;
  }
};

// Lays out a bundle: Contents/MacOS/<exe> holding `exeText`, and the stand-ins' files.
// certTeam is the team of the signing certificate ("": signed ad hoc).
inline void layBundle(const std::string& bundle, const std::string& exeText, const std::string& signer,
                      bool badSignature = false, bool rejected = false, const std::string& exe = "lunvo-remote",
                      const std::string& certTeam = "") {
  writeFile(bundle + "/Contents/MacOS/" + exe, exeText, true);
  writeFile(bundle + "/Contents/_fixture/signer", signer);
  if (!certTeam.empty()) writeFile(bundle + "/Contents/_fixture/team", certTeam);
  if (badSignature) writeFile(bundle + "/Contents/_fixture/bad-signature", "");
  if (rejected) writeFile(bundle + "/Contents/_fixture/rejected", "");
}

// Packs the folder `root` as a disk image (a tar archive) and gives its bytes.
inline std::string packImage(const std::string& root) {
  std::string image = root + ".dmg";
  toolRun r = runTool("tar", {"-cf", image, "-C", root, "."});
  if (!r.ok) throw std::runtime_error("tar: " + r.output);
  return readFile(image);
}

// A folder for TMPDIR inside t, made.
inline std::string tmpIn(const tempDir& t) {
  const std::string tmp = t.path + "/tmp";
  fs::create_directories(tmp);
  return tmp;
}

// The scene of a full check: a running bundle holding "old" under t/Applications
// (noted as the running executable), and srv offering `version` as a release whose
// image holds a bundle with "new", signed by certTeam. Gives the running bundle's
// path. The caller points TMPDIR at tmpIn(t) for the length of the test.
inline std::string offerNewerRelease(const tempDir& t, releaseServer& srv, const std::string& signer,
                                     const std::string& certTeam, const std::string& version) {
  const std::string running = t.path + "/Applications/Lunvo Remote.app";
  layBundle(running, "old", signer);
  noteStartup((running + "/Contents/MacOS/lunvo-remote").c_str());
  const std::string root = t.path + "/image";
  layBundle(root + "/Lunvo Remote.app", "new", signer, false, false, "lunvo-remote", certTeam);
  release rel = srv.offer("new.dmg", packImage(root), version);
  srv.answer(200, json{{"version", rel.Version}, {"sha256", rel.SHA256}, {"size", rel.Size}, {"url", rel.URL}}.dump());
  return running;
}

// A full check's scene for one test: a temporary folder with the stand-in tools, a
// release server offering `version` (as offerNewerRelease), and TMPDIR inside the
// folder until the scene ends.
struct checkScene {
  tempDir t;
  standIns tools{t.path};
  releaseServer srv;
  scopedEnv tmpdir{"TMPDIR", tmpIn(t)};
  std::string running;
  checkScene(const std::string& signer, const std::string& certTeam, const std::string& version)
      : running(offerNewerRelease(t, srv, signer, certTeam, version)) {}
};

// Runs fn on a thread that cannot write to `dir`: as root, a thread whose file-system
// identity is nobody's (setfsuid is per thread and drops the override of the file
// permissions); otherwise with the folder made read-only meanwhile. The folders
// above dir must let others pass.
inline void withoutWriteAccess(const std::string& dir, const std::function<void()>& fn) {
  if (geteuid() != 0) {
    chmod(dir.c_str(), 0555);
    fn();
    chmod(dir.c_str(), 0755);
    return;
  }
  std::thread th([&] {
    setfsuid(65534);
    fn();
  });
  th.join();
}

}  // namespace lunvo::test
