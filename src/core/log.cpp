#include "core/log.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

namespace lunvo {

namespace {
std::atomic<logSink> installed{nullptr};
}

void stderrLine(std::string_view text) {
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

void logLine(std::string_view text, priority p) {
  if (logSink sink = installed.load(std::memory_order_acquire)) return sink(p, text);
  stderrLine(text);
}

void setLogSink(logSink sink) { installed.store(sink, std::memory_order_release); }

}  // namespace lunvo
