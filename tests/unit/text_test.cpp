/*
 * Checks two text helpers: plainText, which drops control, invisible and direction-changing
 * characters and puts U+FFFD in place of invalid bytes, and cutUTF8, which shortens a string to a
 * number of bytes, not characters.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"

using namespace lunvo;

TEST(PlainText, Table) {
  struct row {
    const char* what;
    std::string in, out;
  } rows[] = {
      {"plain text stays", "Büro-PC 7", "Büro-PC 7"},
      {"right-to-left override", "invoice\u202Etxt.exe", "invoicetxt.exe"},
      {"isolates and marks", "a\u2066b\u2069\u200Ec\u061C", "abc"},
      {"zero-width space, joiner, word joiner, BOM", "a\u200Bb\u200Dc\u2060d\uFEFFe", "abcde"},
      {"Hangul filler and Braille blanks", "\u3164\u2800\u2800x", "x"},
      {"soft hyphen and tag characters", "a\u00ADb\U000E0041", "ab"},
      {"controls and line separators", "a\tb\nc\u2028d\u0085e", "abcde"},
      {"either side of printable ASCII and of the soft hyphen", "a\x1F \x7E\x7F\u00AC\u00AD", "a ~\u00AC"},
      {"emoji stay", "\U0001F600", "\U0001F600"},
      {"invalid UTF-8 becomes U+FFFD", "a\xFF" "b", "a\uFFFD" "b"},
      {"a lone surrogate's bytes become U+FFFD each", "a\xED\xA0\x80", "a\uFFFD\uFFFD\uFFFD"},
      {"an overlong slash is not a slash", "\xC0\xAF", "\uFFFD\uFFFD"},
      {"a cut sequence at the end", "ab\xE2\x80", "ab\uFFFD\uFFFD"},
  };
  // The row's description is printed on failure because many of these inputs differ only in
  // characters that do not show.
  for (const auto& r : rows) EXPECT_EQ(plainText(r.in), r.out) << r.what;
}

TEST(PlainText, CutNeverSplitsASequence) {
  // é takes two bytes, so a limit of 2 falls inside it and the cut backs up to 1; at 3 the whole
  // string fits.
  EXPECT_EQ(cutUTF8("aé", 2), "a");
  EXPECT_EQ(cutUTF8("aé", 3), "aé");
  EXPECT_EQ(cutUTF8("abc", 0), "");
  // The emoji fills bytes 2 to 5, so a limit of 4 drops it whole.
  EXPECT_EQ(cutUTF8("a\xF0\x9F\x98\x80", 4), "a");
  // Bytes that continue no sequence are no character: the cut stays where it falls
  // rather than running back over all of them.
  EXPECT_EQ(cutUTF8("l" + std::string(300, '\x9d'), 255), "l" + std::string(254, '\x9d'));
  EXPECT_EQ(cutUTF8("ab\x9d\x9d", 3), "ab\x9d");
}
