#include "core/log.hpp"

#include <cstdio>
#include <ctime>
#include <string>

namespace lunvo {

void logLine(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp;
  line.append(text);
  line.push_back('\n');
  // one write per line, so lines from several threads never interleave
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace lunvo
