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
  std::string err;
  auto rel = decodeRelease(body, err);
  if (rel) {
    check(err.empty(), "decoded with an error: " + err);
    check(rel->Size >= 0, "negative size " + std::to_string(rel->Size));
  } else {
    check(!err.empty(), "failed without a message");
  }
  // What follows the first 4,096 bytes is never read: the first 4,096 bytes,
  // padded with blanks to that length, decode the same with or without a tail.
  std::string head(body.substr(0, 4096));
  head.resize(4096, ' ');
  std::string errHead, errTail;
  auto alone = decodeRelease(head, errHead);
  auto tailed = decodeRelease(head + "{\"size\":-1}", errTail);
  check(alone.has_value() == tailed.has_value(), "bytes past 4,096 changed the outcome");
  if (alone) {
    check(alone->Version == tailed->Version && alone->SHA256 == tailed->SHA256 && alone->Size == tailed->Size &&
              alone->URL == tailed->URL,
          "bytes past 4,096 changed the record");
  }
  return 0;
}
