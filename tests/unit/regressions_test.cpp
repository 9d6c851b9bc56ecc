// Faults found by fuzzing, each pinned by the input that showed it.
#include <gtest/gtest.h>

#include "core/saving.hpp"
#include "core/update/release.hpp"

using namespace lunvo;

namespace {

// A release record with a negative size was decoded as is, so a download was
// attempted for a length that no file can have.
TEST(Regressions, NegativeReleaseSizeIsRefused) {
  for (const char* body : {R"({"size":-5})", R"({"SIZE":-1,"version":"V9"})", R"({"size":-1,"size":5})",
                           R"({"size":-9223372036854775808})"}) {
    EXPECT_EQ(decodeRelease(body), fail(step::releaseCheck, "release field size: negative")) << body;
  }
  auto zero = decodeRelease(R"({"size":-0})");
  ASSERT_TRUE(zero) << zero.error().message;
  EXPECT_EQ(zero->Size, 0);
}

// A requested name longer than the folder takes, made of bytes that continue no
// UTF-8 sequence, was shortened to nothing: the cut ran back over every one of them
// looking for a character's first byte, and the save then failed.
TEST(Regressions, LongNameOfStrayBytesKeepsItsBytes) {
  std::string requested = "\x0b\x01l" + std::string(300, '\x9d') + "\xff";
  std::string name = cleanName(requested);
  EXPECT_EQ(name, "l" + std::string(254, '\x9d'));
}

}  // namespace
