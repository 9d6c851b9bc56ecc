#include "core/links.hpp"

#include <boost/url.hpp>
#include <regex>

#include "core/form.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace lunvo {

namespace urls = boost::urls;

linkVerdict checkLaunchLink(std::string_view link, std::string_view console) {
  static const std::regex linkPath("^/app/rt/([A-Z2-9]{6})$");
  // The query is taken out as written before the rest of the link is parsed: a
  // malformed pair in it is skipped by its form and never rejects the link.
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
  std::string u = decodeForm(query).get("u");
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
  if (v.logged) logNotice(*v.logged);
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
