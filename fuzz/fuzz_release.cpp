// The release-record decoder with an arbitrary response body. A decoded record
// never has a negative size, a failure always says why, and only the first 4,096
// bytes count.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/update/release.hpp"
#include "support.hpp"

using namespace lunvo;
using lunvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto rel = decodeRelease(body);
  if (!rel.fail) {
    check(rel.fail.message.empty(), "decoded with an error: ", rel.fail.message);
    check(rel.value.Size >= 0, "negative size ", rel.value.Size);
  } else {
    check(!rel.fail.message.empty(), "failed without a message");
    check(rel.fail.step == "release check", "failed in step ", rel.fail.step);
  }
  // What follows the first 4,096 bytes is never read: the first 4,096 bytes,
  // padded with blanks to that length, decode the same with or without a tail.
  std::string head(body.substr(0, 4096));
  head.resize(4096, ' ');
  auto alone = decodeRelease(head);
  auto tailed = decodeRelease(head + "{\"size\":-1}");
  check(alone.fail == tailed.fail, "bytes past 4,096 changed the outcome");
  const release &a = alone.value, &b = tailed.value;
  check(a.Version == b.Version && a.SHA256 == b.SHA256 && a.Size == b.Size && a.URL == b.URL,
        "bytes past 4,096 changed the record");
  return 0;
}
