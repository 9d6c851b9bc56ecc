#include <gtest/gtest.h>

#include <string>

#include "core/form.hpp"

namespace {

using lunvo::decodeForm;

TEST(Form, ReadsTheFirstWellFormedValueOfAKey) {
  struct row {
    std::string query, key, value;
  } rows[] = {
      {"name=a+b%20c&name=x", "name", "a b c"},
      {"x=1&name", "name", ""},
      {"name&name=x", "name", ""},        // a key without "=" has an empty value, and is the first
      {"name=%zz&name=ok", "name", "ok"},  // a bad escape: the pair is skipped
      {"name=a b&name=ok", "name", "ok"},  // a blank
      {"name=a;b&name=ok", "name", "ok"},  // a ";"
      {"name=a\x7f&name=ok", "name", "ok"},
      {"%6Eame=decoded+key", "name", "decoded key"},
      {"&&name=x&", "name", "x"},
      {"=x&name=y", "", "x"},
      {"", "name", ""},
      {"size=10&end=20", "at", ""},
  };
  for (const row& r : rows) EXPECT_EQ(decodeForm(r.query).get(r.key), r.value) << r.query;
}

TEST(Form, ServesEveryFieldFromOneDecoding) {
  lunvo::form f = decodeForm("stream=s1&at=4096&name=r%C3%A9sum%C3%A9.pdf&tab=t+1&at=0");
  EXPECT_EQ(f.get("stream"), "s1");
  EXPECT_EQ(f.get("at"), "4096");
  EXPECT_EQ(f.get("name"), "résumé.pdf");
  EXPECT_EQ(f.get("tab"), "t 1");
  EXPECT_EQ(f.fields.size(), 4u);
}

}  // namespace
