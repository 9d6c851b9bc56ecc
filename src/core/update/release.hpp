#pragma once
// The release record of the console's release endpoint, its decoding, and the
// version comparison.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace lunvo {

// The release record that the console's release endpoint answers.
struct release {
  std::string Version;  // "V1.2.3"
  std::string SHA256;   // of the disk image, 64 lowercase hex characters
  std::int64_t Size = 0;
  std::string URL;      // where the disk image is fetched with GET
};

// Reads the release record from a response body. Only the first 4,096 bytes are
// considered and only the first JSON value in them; keys match exactly or without
// regard to ASCII letter case; null leaves a field empty. Fails (step "release
// check", a short reason) for an empty body, a value that does not close within the
// limit, a value that is neither an object nor null, or a field of the wrong type.
result<release> decodeRelease(std::string_view body);

// The most bytes of the release endpoint's body that are read.
inline constexpr std::size_t releaseBodyLimit = 4096;
// The most bytes of a disk image that are downloaded.
inline constexpr std::int64_t imageLimit = 200LL * 1024 * 1024;

// True when version a is newer than version b. Each reads as major.minor.patch
// after dropping leading V/v; see versionTriple.
bool newer(std::string_view a, std::string_view b);

struct versionTriple {
  std::int64_t major = 0, minor = 0, patch = 0;
};
versionTriple readVersion(std::string_view v);

}  // namespace lunvo
