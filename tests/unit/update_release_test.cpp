// The release record decoder and the version comparison.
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
    ASSERT_FALSE(got.fail) << r.body << ": " << got.fail.message;
    EXPECT_EQ(got.value.Version, r.want.Version) << r.body;
    EXPECT_EQ(got.value.SHA256, r.want.SHA256) << r.body;
    EXPECT_EQ(got.value.Size, r.want.Size) << r.body;
    EXPECT_EQ(got.value.URL, r.want.URL) << r.body;
  }
}

TEST(UpdateDecode, Failures) {
  const char* rows[] = {
      "",
      "   ",
      "<html><body>Not Found</body></html>",
      "[]",
      R"("V1.0.5")",
      "5",
      R"({"size":"12"})",
      R"({"size":1.5})",
      R"({"size":1e3})",
      R"({"size":9223372036854775808})",
      R"({"size":true})",
      R"({"version":1})",
      R"({"VERSION":"ok","version":2})",  // a wrong type anywhere fails, even if overwritten
      R"({"sha256":["a"]})",
      R"({"url":{}})",
      R"({"version":"V1")",
  };
  for (const char* body : rows) {
    auto got = decodeRelease(body);
    EXPECT_EQ(got.fail.step, "release check") << body;
    EXPECT_FALSE(got.fail.message.empty()) << body;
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
  ASSERT_FALSE(ok.fail) << ok.fail.message;
  EXPECT_EQ(ok.value.Version, "V9");
  EXPECT_TRUE(decodeRelease(padded(4097)).fail);
}
