// The time one save takes to find its free number when thousands of files of the
// same name are already in Downloads, next to a save into an empty folder.
//   names_bench [files]   (default 10000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/saving.hpp"

using namespace lunvo;
namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  char tmpl[] = "/var/tmp/lunvo-names-bench-XXXXXX";
  fs::path home = mkdtemp(tmpl);
  fs::path dl = home / "Downloads";
  fs::create_directory(dl);
  setenv("HOME", home.c_str(), 1);

  auto oneSave = [] {
    auto t0 = clk::now();
    result<std::string> r = saveDownload("report.pdf", memoryBody("x"));
    double ms = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
    if (!r) {
      std::fprintf(stderr, "save failed: %s\n", r.error().message.c_str());
      std::exit(1);
    }
    fs::remove(*r);
    return ms;
  };
  double empty = 1e9;
  for (int i = 0; i < 5; ++i) empty = std::min(empty, oneSave());

  std::ofstream(dl / "report.pdf");
  for (int n = 1; n <= files; ++n) std::ofstream(dl / ("report (" + std::to_string(n) + ").pdf"));
  double full = 1e9;
  for (int i = 0; i < 5; ++i) full = std::min(full, oneSave());

  std::printf("save into an empty folder: %.3f ms\n", empty);
  std::printf("save beside %d files of the same name: %.3f ms (best of 5)\n", files, full);
  fs::remove_all(home);
}
