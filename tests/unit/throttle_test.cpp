#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/throttle.hpp"

using namespace lunvo;
using namespace std::chrono_literals;

namespace {

// A burst gets one call through; the next goes through once the gap has passed
// since the last call that ran, never counting the dropped ones.
TEST(Throttle, OncePerGap) {
  std::chrono::steady_clock::time_point t0{}, t = t0;
  std::vector<std::string> ran, answered;
  auto open = atMostEvery(1000ms, [&](const std::string& u) { ran.push_back(u); },
                          [&] { return t; });
  struct step {
    std::chrono::milliseconds at;
    const char* url;
  };
  for (auto [at, url] : {step{0ms, "a"}, {0ms, "b"}, {10ms, "c"}, {999ms, "d"}, {1000ms, "e"}, {1500ms, "f"},
                         {1999ms, "g"}, {2000ms, "h"}}) {
    t = t0 + at;
    if (open(url)) answered.push_back(url);
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "e", "h"}));
  EXPECT_EQ(answered, ran);  // a dropped call says so
}

}  // namespace
