// The release record decoder and the version comparison.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/update/release.hpp"

using namespace lunvo;

TEST(UpdateNewer, Table) {
  struct row {
    const char* a;
    const char* b;
    bool newer;
  } rows[] = {
      {"V1.0.10", "V1.0.9", true},
      {"V1.0.9", "V1.0.10", false},
      {"1.2", "1.2.0", false},
      {"V2", "V1.9.9", true},
      {"1.0.4-beta", "V1.0.4", false},
      {"1.0.5-beta", "V1.0.4", true},
      {"V1.1-rc.2", "V1.0.4", true},
      {"V1.0.4.7", "V1.0.4", false},
      {"V1.0.4-2", "V1.0.4", false},
      {"vV1.1", "V1.0.4", true},
      {"", "V1.0.4", false},
      {"V1.0.4", "", true},
      {"V1.0.4", "V1.0.4", false},
      // digits past the 64-bit range read as the largest value
      {"V99999999999999999999", "V9223372036854775807", false},
      {"V99999999999999999999", "V9223372036854775806", true},
      {"V1.x2y.0", "V1.1.9", true},  // "x2y" trims to 2
      {"V1..5", "V1.0.4", true},     // an empty piece is 0
  };
  for (const auto& r : rows) EXPECT_EQ(newer(r.a, r.b), r.newer) << r.a << " vs " << r.b;
}

TEST(UpdateDecode, GoodRecords) {
  struct row {
    std::string body;
    release want;
  } rows[] = {
      {R"({"version":"V1.0.5","sha256":"ab","size":12,"url":"https://h/x.dmg"})", {"V1.0.5", "ab", 12, "https://h/x.dmg"}},
      {R"({"VERSION":"v2","Sha256":"c","SIZE":1,"uRL":"u","other":{"x":[1]}})", {"v2", "c", 1, "u"}},
      {R"({"version":"a","VERSION":"b"})", {"b", "", 0, ""}},           // assigned in turn: the last wins
      {R"({"version":"a","version":null})", {"a", "", 0, ""}},          // null leaves the field as it is
      {R"({"size":9223372036854775807})", {"", "", 9223372036854775807LL, ""}},
      {R"({"size":-0})", {}},
      {"null", {}},
      {"{}", {}},
      {R"( {"version":"V3"} trailing garbage {)", {"V3", "", 0, ""}},  // only the first value counts
  };
  for (const auto& r : rows) {
    auto got = decodeRelease(r.body);
    ASSERT_TRUE(got) << r.body << ": " << got.error().message;
    EXPECT_EQ(got->Version, r.want.Version) << r.body;
    EXPECT_EQ(got->SHA256, r.want.SHA256) << r.body;
    EXPECT_EQ(got->Size, r.want.Size) << r.body;
    EXPECT_EQ(got->URL, r.want.URL) << r.body;
  }
}

TEST(UpdateDecode, Failures) {
  // What the log says: the record's own fault, or where the JSON parser stopped.
  struct row {
    const char* body;
    std::string want;
    bool syntax = false;  // want is then the part of the parser's message that places the fault
  } rows[] = {
      {"", "empty body"},
      {"   ", "parse error at line 1, column 4: syntax error while parsing value - unexpected end of input", true},
      {"<html><body>Not Found</body></html>", "parse error at line 1, column 1: syntax error while parsing value - invalid literal", true},
      {R"({"version":"V1")", "parse error at line 1, column 16: syntax error while parsing object - unexpected end of input", true},
      {"[]", "release record is an array, want an object"},
      {R"("V1.0.5")", "release record is a string, want an object"},
      {"5", "release record is a number, want an object"},
      {R"({"size":"12"})", "release field size: a string, want an integer"},
      {R"({"size":1.5})", "release field size: a fraction, want an integer"},
      {R"({"size":1e3})", "release field size: a fraction, want an integer"},
      {R"({"size":9223372036854775808})", "release field size: out of range, want an integer"},
      {R"({"size":true})", "release field size: a boolean, want an integer"},
      {R"({"version":1})", "release field version: a number, want a string"},
      // A wrong type anywhere fails, even if overwritten.
      {R"({"VERSION":"ok","version":2})", "release field version: a number, want a string"},
      {R"({"sha256":["a"]})", "release field sha256: an array, want a string"},
      {R"({"url":{}})", "release field url: an object, want a string"},
  };
  for (const row& r : rows) {
    auto got = decodeRelease(r.body);
    ASSERT_FALSE(got) << r.body;
    EXPECT_EQ(got.error().at, step::releaseCheck) << r.body;
    if (r.syntax) EXPECT_THAT(got.error().message, ::testing::HasSubstr(r.want)) << r.body;
    else EXPECT_EQ(got.error().message, r.want) << r.body;
  }
}

TEST(UpdateDecode, OnlyTheFirst4096BytesAreRead) {
  // An object that closes exactly at the limit decodes; one byte later it does not.
  auto padded = [](std::size_t closeAt) {
    std::string head = R"({"version":"V9","pad":")";
    std::string body = head + std::string(closeAt - head.size() - 2, 'x') + "\"}";
    return body + std::string(10000, ' ');
  };
  auto ok = decodeRelease(padded(4096));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->Version, "V9");
  EXPECT_FALSE(decodeRelease(padded(4097)));
}
