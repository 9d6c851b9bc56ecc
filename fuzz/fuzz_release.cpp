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
  if (rel) {
    check(rel->Size >= 0, "negative size ", rel->Size);
  } else {
    check(!rel.error().message.empty(), "failed without a message");
    check(rel.error().at == step::releaseCheck, "failed in step ", stepText(rel.error().at));
  }
  // What follows the first 4,096 bytes is never read: the first 4,096 bytes,
  // padded with blanks to that length, decode the same with or without a tail.
  std::string head(body.substr(0, 4096));
  head.resize(4096, ' ');
  auto alone = decodeRelease(head);
  auto tailed = decodeRelease(head + "{\"size\":-1}");
  check(alone.ok() == tailed.ok() && (alone || alone.error() == tailed.error()), "bytes past 4,096 changed the outcome");
  if (alone) {
    const release &a = *alone, &b = *tailed;
    check(a.Version == b.Version && a.SHA256 == b.SHA256 && a.Size == b.Size && a.URL == b.URL,
          "bytes past 4,096 changed the record");
  }
  return 0;
}
