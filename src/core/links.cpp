#include "core/links.hpp"

#include <algorithm>
#include <boost/url.hpp>
#include <regex>

#include "core/log.hpp"
#include "core/text.hpp"

namespace lunvo {

namespace urls = boost::urls;

static std::optional<std::string> decodeFormPart(std::string_view part) {
  auto pct = urls::make_pct_string_view(part);
  if (!pct) return std::nullopt;
  urls::encoding_opts opt;
  opt.space_as_plus = true;
  return pct->decode(opt);
}

std::string formValue(std::string_view query, std::string_view key) {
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
      if (k && v && *k == key) return *v;
    }
    if (amp == std::string_view::npos) return {};
    query.remove_prefix(amp + 1);
  }
}

linkVerdict checkLaunchLink(std::string_view link, std::string_view console) {
  static const std::regex linkPath("^/app/rt/([A-Z2-9]{6})$");
  // The query is taken out as written before the rest of the link is parsed: a
  // malformed pair in it is skipped by formValue and never rejects the link.
  std::size_t q = link.find_first_of("?#");
  std::string_view query;
  std::string rest(link);
  if (q != std::string_view::npos && link[q] == '?') {
    std::size_t end = link.find('#', q);
    query = link.substr(q + 1, end == std::string_view::npos ? end : end - q - 1);
    rest = std::string(link.substr(0, q)) + std::string(end == std::string_view::npos ? "" : link.substr(end));
  }
  auto launch = urls::parse_uri_reference(rest);
  if (!launch || lowerASCII(launch->scheme()) != "lunvoremoteviewer") return {};
  std::string u = formValue(query, "u");
  auto target = urls::parse_uri_reference(u);
  if (!target) return {};
  auto base = urls::parse_uri(console);
  std::string host(target->encoded_host_and_port());
  bool ok = base && lowerASCII(target->scheme()) == lowerASCII(base->scheme()) &&
            target->has_authority() && host == std::string(base->encoded_host_and_port()) &&
            std::regex_match(std::string(target->path()), linkPath);
  if (!ok) return {std::nullopt, "ignored link to " + host};
  urls::url rebuilt(*target);
  rebuilt.set_scheme(lowerASCII(target->scheme()));
  return {std::string(rebuilt.buffer()), std::nullopt};
}

bool open(shell& s, std::string_view link) {
  linkVerdict v = checkLaunchLink(link, s.cfg.console);
  if (v.logged) logLine(*v.logged);
  if (!v.accepted) return false;
  bool restarting;
  {
    std::lock_guard lock(s.mu);
    s.opens.push_back(std::move(*v.accepted));
    restarting = s.restarting;
  }
  if (restarting) return true;  // the new start opens it; the window is on its way out
  s.win->show();
  s.win->focus();
  return true;
}

}  // namespace lunvo
