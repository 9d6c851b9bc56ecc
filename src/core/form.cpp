#include "core/form.hpp"

#include <algorithm>
#include <boost/url.hpp>
#include <optional>

namespace lunvo {

namespace urls = boost::urls;

static std::optional<std::string> decodeFormPart(std::string_view part) {
  auto pct = urls::make_pct_string_view(part);
  if (!pct) return std::nullopt;
  urls::encoding_opts opt;
  opt.space_as_plus = true;
  return pct->decode(opt);
}

form decodeForm(std::string_view query) {
  form f;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // A ";", a blank or a control character makes a pair malformed, as does an
    // escape that does not decode (below).
    bool malformed = std::any_of(pair.begin(), pair.end(), [](char c) {
      return c == ';' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
    });
    if (!pair.empty() && !malformed) {
      std::size_t eq = pair.find('=');
      auto k = decodeFormPart(pair.substr(0, eq));
      auto v = decodeFormPart(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
      if (k && v) f.fields.emplace(std::move(*k), std::move(*v));  // keeps the first value of a key
    }
    if (amp == std::string_view::npos) return f;
    query.remove_prefix(amp + 1);
  }
}

std::string form::get(std::string_view key) const {
  auto it = fields.find(key);
  return it == fields.end() ? std::string{} : it->second;
}

}  // namespace lunvo
