// Save-name cleaning, and a real save under the raw requested name into a
// temporary home. The cleaned name is a single path element; the saved file lies
// directly inside Downloads and nothing that existed before changes.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/downloads.hpp"
#include "support.hpp"

using namespace lunvo;
using lunvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::home home;
  std::string_view requested(reinterpret_cast<const char*>(data), size);

  std::string name = cleanName(requested);
  check(!name.empty() && name != "." && name != "/", "cleaned to an empty or dot name");
  check(name.find_first_of("/\\") == std::string::npos, "cleaned name holds a separator: " + name);
  std::string flat(requested);
  for (char& c : flat)
    if (c == '\\') c = '/';
  check(name == "file" || flat.find(name) != std::string::npos, "cleaned name not taken from the request: " + name);

  auto [stem, ext] = splitExt(name);
  check(stem + ext == name, "stem and extension do not make the name");
  check(ext.empty() || (ext[0] == '.' && ext.find('.', 1) == std::string::npos), "extension: " + ext);
  for (int n : {1, 2, 10}) {
    std::string numbered = numberedName(stem, n, ext);
    check(numbered != name && numbered != "." && numbered != "..", "numbered name equals a plain one: " + numbered);
    check(numbered.find('/') == std::string::npos, "numbered name holds a slash");
  }

  std::string content = "saved content";
  saved r = saveDownload(requested, memoryBody(content));
  std::string made = home.settle(r.err.empty(), content);
  if (r.err.empty()) {
    check(r.path == made, "reported " + r.path + ", made " + made);
  } else {
    check(r.path.empty(), "path given with an error: " + r.err);
    check(name.find('\0') != std::string::npos || name.size() > 200, "save of a plain name failed: " + r.err);
  }
  return 0;
}
