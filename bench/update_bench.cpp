// update_bench [MiB]: download-and-verify throughput of the self-update's client
// (streamed into a file with SHA-256 in the same pass) for an image on a loopback
// HTTPS server, next to `curl -o` followed by `sha256sum` of the same file in the
// same run; the downloading process's peak memory for a small and a large image;
// and the time of flushing a bundle-sized staging tree before the swap, next to
// one `sync`. The server and each download run in processes of their own.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "fixture.hpp"

using namespace lunvo;
using namespace lunvo::test;
using clk = std::chrono::steady_clock;

namespace {

long peakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return -1;
}

// Runs `self args...` and gives its standard output.
std::string runSelf(const std::string& self, const std::vector<std::string>& args) {
  toolRun r = runTool(self, args);
  if (!r.ok) {
    std::cerr << self << ": " << r.why << " " << r.output;
    std::exit(1);
  }
  return r.output;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = argv[0];
  if (self.find('/') == std::string::npos) self = "/proc/self/exe";
  if (argc == 6 && std::strcmp(argv[1], "--fetch") == 0) {
    // --fetch URL CA FILE LIMIT: one download, limited as given, then its figures.
    client c{.caFile = argv[3]};
    auto t0 = clk::now();
    result<streamed> got = fetchToFile(c, argv[2], argv[4], std::atoll(argv[5]));
    double s = std::chrono::duration<double>(clk::now() - t0).count();
    if (!got) {
      std::fprintf(stderr, "download: %s\n", got.error().message.c_str());
      return 1;
    }
    std::printf("%.6f %lld %s %ld\n", s, (long long)got->count, got->sha256.c_str(), peakKiB());
    return 0;
  }

  long long mib = argc >= 2 ? std::atoll(argv[1]) : 1024;
  long long bytes = mib << 20;
  tempDir t;
  const std::string ca = certs().ca;

  // The server in a child process, its port on a pipe.
  int fds[2];
  if (pipe(fds) != 0) return 1;
  pid_t server = fork();
  if (server == 0) {  // this process has no threads yet, so a plain fork is safe
    close(fds[0]);
    releaseServer srv;
    std::string port = std::to_string(srv.port) + "\n";
    if (write(fds[1], port.data(), port.size()) < 0) _exit(1);
    close(fds[1]);
    pause();
    _exit(0);
  }
  close(fds[1]);
  char portText[16] = {};
  if (read(fds[0], portText, sizeof portText - 1) <= 0) return 1;
  close(fds[0]);
  std::string base = "https://127.0.0.1:" + std::to_string(std::atoi(portText));
  std::string file = t.path + "/image";

  auto ours = [&](long long n) {
    std::string out = runSelf(self, {"--fetch", base + "/stream/" + std::to_string(n), ca, file, std::to_string(n + 1)});
    double s = 0;
    long long count = 0;
    char sha[80] = {};
    long peak = 0;
    std::sscanf(out.c_str(), "%lf %lld %79s %ld", &s, &count, sha, &peak);
    if (count != n) {
      std::cerr << "short download: " << count << "\n";
      std::exit(1);
    }
    return std::tuple{s, std::string(sha), peak};
  };
  auto theirs = [&](long long n) {
    auto t0 = clk::now();
    toolRun c = runTool("curl", {"-sS", "--cacert", ca, "-o", file, base + "/stream/" + std::to_string(n)});
    toolRun h = runTool("sha256sum", {file});
    double s = std::chrono::duration<double>(clk::now() - t0).count();
    if (!c.ok || !h.ok) {
      std::cerr << "curl/sha256sum: " << c.output << h.output;
      std::exit(1);
    }
    return std::tuple{s, h.output.substr(0, 64)};
  };

  // Best of two alternating runs each.
  double bestOurs = 1e9, bestTheirs = 1e9;
  std::string shaOurs, shaTheirs;
  long peakLarge = 0;
  for (int i = 0; i < 2; ++i) {
    auto [s1, sha1, peak] = ours(bytes);
    auto [s2, sha2] = theirs(bytes);
    bestOurs = std::min(bestOurs, s1);
    bestTheirs = std::min(bestTheirs, s2);
    shaOurs = sha1;
    shaTheirs = sha2;
    peakLarge = std::max(peakLarge, peak);
  }
  auto [sSmall, shaSmall, peakSmall] = ours(16LL << 20);
  (void)sSmall;
  (void)shaSmall;
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);

  // A staging tree like a bundle: 400 files of 256 KiB (100 MiB) in 20 folders,
  // written fresh each round so the flush has dirty data to write.
  auto layTree = [&](const std::string& root) {
    const std::string block(256 << 10, 'b');
    for (int d = 0; d < 20; ++d)
      for (int f = 0; f < 20; ++f)
        writeFile(root + "/Contents/d" + std::to_string(d) + "/f" + std::to_string(f), block);
  };
  double bestFlush = 1e9, bestSync = 1e9;
  for (int i = 0; i < 2; ++i) {
    std::string root = t.path + "/staging" + std::to_string(i);
    layTree(root);
    auto t0 = clk::now();
    result<> f = flushTree(root, systemSwapOps());
    bestFlush = std::min(bestFlush, std::chrono::duration<double>(clk::now() - t0).count());
    if (!f) {
      std::cerr << f.error().message << "\n";
      return 1;
    }
    layTree(root + "-sync");
    t0 = clk::now();
    runTool("sync", {});
    bestSync = std::min(bestSync, std::chrono::duration<double>(clk::now() - t0).count());
  }

  std::printf("download + SHA-256 of %lld MiB over loopback HTTPS (best of 2)\n", mib);
  std::printf("  update client (one pass):   %8.1f MiB/s\n", double(mib) / bestOurs);
  std::printf("  curl -o, then sha256sum:    %8.1f MiB/s\n", double(mib) / bestTheirs);
  std::printf("  ratio:                      %8.2fx\n", bestTheirs / bestOurs);
  std::printf("  digests agree:              %s\n", shaOurs == shaTheirs ? "yes" : "NO");
  std::printf("peak memory of the downloading process: %.1f MiB for %lld MiB, %.1f MiB for 16 MiB\n",
              peakLarge / 1024.0, mib, peakSmall / 1024.0);
  std::printf("flush of a 100 MiB staging tree (400 files, 22 folders; best of 2): %.0f ms, one sync: %.0f ms\n",
              bestFlush * 1000, bestSync * 1000);
  return shaOurs == shaTheirs ? 0 : 1;
}
