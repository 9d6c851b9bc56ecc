// Version comparison with arbitrary texts: input is up to three versions, one a
// line. newer is a strict order: never both ways, never a version against itself,
// and transitive.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/update/release.hpp"
#include "support.hpp"

using namespace lunvo;
using lunvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view v[3];
  for (auto& part : v) {
    std::size_t nl = in.find('\n');
    part = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
  }
  const auto& [a, b, c] = v;
  check(!newer(a, a), "newer than itself: \"", a, "\"");
  bool ab = newer(a, b), ba = newer(b, a);
  check(!(ab && ba), "newer both ways: \"", a, "\" \"", b, "\"");
  if (ab && newer(b, c)) check(newer(a, c), "not transitive: \"", a, "\" \"", b, "\" \"", c, "\"");
  return 0;
}
