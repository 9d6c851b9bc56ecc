// Throughput of /api/save for a streamed body next to a plain sequential write of the
// same size on the same disk, and the peak memory of this process while it saves.
//   save_bench [MiB]   (default 1024)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/routes.hpp"

using namespace lunvo;
namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

static long peakKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::size_t total = mib << 20;
  char tmpl[] = "/var/tmp/lunvo-save-bench-XXXXXX";  // a real disk, not tmpfs
  fs::path home = mkdtemp(tmpl);
  fs::create_directory(home / "Downloads");
  setenv("HOME", home.c_str(), 1);

  std::vector<char> block(1 << 20, 'x');
  auto plainWrite = [&] {
    auto t0 = clk::now();
    int fd = ::open((home / "plain.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::size_t done = 0; done < total; done += block.size())
      if (::write(fd, block.data(), block.size()) < 0) std::exit(1);
    ::fsync(fd);
    ::close(fd);
    fs::remove(home / "plain.bin");
    return std::chrono::duration<double>(clk::now() - t0).count();
  };

  // The route, fed by a body stream that produces the bytes as they are asked for
  // (64 KiB pulls, like a socket), so nothing but the route could hold the body.
  shell s;
  routeTable routes = buildRoutes(s);
  bool ok = true;
  auto routeSave = [&] {
    std::size_t sent = 0;
    request req{.method = "POST", .path = "/api/save", .query = "name=big.bin",
                .body = [&](char* buf, std::size_t n) {
                  n = std::min({n, std::size_t(65536), total - sent});
                  std::memset(buf, 'x', n);
                  sent += n;
                  return chunk{n, {}};
                }};
    auto t0 = clk::now();
    response res = serve(routes, req);
    fs::path out = home / "Downloads" / "big.bin";
    int fd = ::open(out.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
    double secs = std::chrono::duration<double>(clk::now() - t0).count();
    ok = ok && res.status == 200 && fs::file_size(out) == total;
    fs::remove(out);
    return secs;
  };

  // Alternate the two and keep each one's best run, so page-cache warm-up favours neither.
  long before = peakKiB();
  double plain = 1e9, saved = 1e9;
  for (int round = 0; round < 2; ++round) {
    plain = std::min(plain, plainWrite());
    saved = std::min(saved, routeSave());
  }
  long after = peakKiB();
  fs::remove_all(home);

  std::printf("body size                 %zu MiB\n", mib);
  std::printf("plain sequential write    %.0f MiB/s\n", mib / plain);
  std::printf("/api/save streamed        %.0f MiB/s (%.2fx of plain)\n", mib / saved, plain / saved);
  std::printf("peak memory before saves   %.1f MiB\n", before / 1024.0);
  std::printf("peak memory after saves   %.1f MiB\n", after / 1024.0);
  std::printf("saved intact              %s\n", ok ? "yes" : "NO");
  return ok ? 0 : 1;
}
