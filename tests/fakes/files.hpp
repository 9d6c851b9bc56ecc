#pragma once
// A temporary folder removed with everything in it when the object goes, and a
// file read whole: the file helpers every C++ test shares.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace lunvo::test {

// A new folder "<stem>-XXXXXX" in the system's temporary folder ($TMPDIR).
inline std::string makeTempDir(const char* stem) {
  std::string t = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
  return t;
}

struct tempDir {
  std::string path;
  explicit tempDir(const char* stem = "lunvo-test") : path(makeTempDir(stem)) {}
  ~tempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  tempDir(const tempDir&) = delete;
  tempDir& operator=(const tempDir&) = delete;
};

// The whole content of a file, "" when it cannot be read.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace lunvo::test
