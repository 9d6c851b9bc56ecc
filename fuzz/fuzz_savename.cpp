// Save-name cleaning, and a real save under the raw requested name into a
// temporary home. The cleaned name is a single path element made of the request's
// bytes, readable as it is and short enough to save; the saved file lies
// directly inside Downloads and nothing that existed before changes.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/saving.hpp"
#include "support.hpp"

using namespace lunvo;
using lunvo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::home home;
  std::string_view requested(reinterpret_cast<const char*>(data), size);

  std::string name = cleanName(requested);
  check(!name.empty() && name != "." && name != "/", "cleaned to an empty or dot name");
  check(name.find_first_of("/\\") == std::string::npos, "cleaned name holds a separator: ", name);
  std::string flat(requested);
  for (char& c : flat)
    if (c == '\\') c = '/';
  // The cleaned name keeps bytes of the request in their order, some left out.
  bool inOrder = true;
  for (std::size_t c = 0, at = 0; c < name.size() && inOrder; ++c, ++at) {
    at = flat.find(name[c], at);
    inOrder = at != std::string::npos;
  }
  check(name == "file" || inOrder, "cleaned name not taken from the request: ", name);
  check(name.size() <= nameLimit, "cleaned name too long");
  check(name[0] != '.' && name[0] != '-', "cleaned name starts with a dot or a dash: ", name);
  for (unsigned char c : name) check(c >= 0x20 && c != 0x7f, "control byte in a cleaned name");

  auto [stem, ext] = splitExt(name);
  check(stem + ext == name, "stem and extension do not make the name");
  check(ext.empty() || (ext[0] == '.' && ext.find('.', 1) == std::string::npos), "extension: ", ext);
  // Each number gives a name of its own, so a taken name always leads on to a free
  // one. A name that already ends in " (n)" may equal its own n-th form; the search
  // then moves on to the next number.
  std::string numbered[3];
  for (int k = 0; int n : {1, 2, 10}) {
    std::string& form = numbered[k++];
    form = numberedName(stem, n, ext);
    for (int j = 0; j + 1 < k; ++j) check(numbered[j] != form, "two numbers give one name: ", form);
    check(form != "." && form != "..", "numbered name is a dot name: ", form);
    check(form.find('/') == std::string::npos, "numbered name holds a slash");
    check(form.size() <= nameLimit, "numbered name too long: ", form);
  }

  std::string content = "saved content";
  result<std::string> r = saveDownload(requested, memoryBody(content));
  std::string made = home.settle(r.ok(), content);
  // A name that is not valid text is refused; any other is saved.
  check(r.ok() == encodableName(requested), "save of ", std::string(requested), ": ", r ? "" : r.error().message);
  if (r) check(*r == made, "reported ", *r, ", made ", made);
  return 0;
}
