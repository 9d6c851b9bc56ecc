#include <gtest/gtest.h>

#include <string>

#include "core/result.hpp"

namespace lunvo {

// A failed result hands out no value, and a good one no failure.
TEST(Result, ValueAndFailureAreReadOnlyWhenThere) {
  result<std::string> good = std::string("x");
  result<std::string> bad = fail(step::mount, "mount: exit status 1 ");
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, "x");
  EXPECT_THROW(good.error(), badResultAccess);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "mount: exit status 1 ");
  EXPECT_THROW(bad.value(), badResultAccess);
  EXPECT_THROW((void)bad->size(), badResultAccess);

  result<> done, refused = fail(step::lock, "busy");
  EXPECT_TRUE(done);
  EXPECT_THROW(done.error(), badResultAccess);
  EXPECT_EQ(refused, fail(step::lock, "busy"));
  EXPECT_FALSE(done == fail(step::lock, "busy"));
  EXPECT_FALSE(refused == fail(step::swap, "busy"));  // the step counts, not only the text
}

}  // namespace lunvo
