/*
 * Checks that mediaLine turns a page's JSON answer about media support into one log line, or into
 * nothing.
 */
#include <gtest/gtest.h>

#include "core/media.hpp"

using namespace lunvo;

// The answer lists its members in another order on purpose: the line's order is fixed, not taken
// from the JSON.
TEST(MediaLine, NamesEveryCheckInOrderWithItsAnswer) {
  EXPECT_EQ(mediaLine(R"({"WebRTC":false,"Opus":true,"AAC":false,"VP9":true,"VP8":true,"H.264":true})"),
            "media: H.264 yes, VP8 yes, VP9 yes, AAC no, Opus yes, WebRTC no");
}

TEST(MediaLine, AnAnswerThatDoesNotCoverEveryCheckGivesNothing) {
  const char* bad[] = {
      "",
      "not json",
      "[true]",
      R"({"H.264":true,"VP8":true,"VP9":true,"AAC":true,"Opus":true})",                  // WebRTC missing
      R"({"H.264":"yes","VP8":true,"VP9":true,"AAC":true,"Opus":true,"WebRTC":true})",   // not a boolean
  };
  for (const char* answer : bad) EXPECT_EQ(mediaLine(answer), std::nullopt) << answer;
}

