// `open` with an arbitrary launch link. Whatever gets queued must pass the three
// session-link checks again when parsed afresh (checked here without the code
// under test), must come back unchanged through a second launch link, and only an
// accepted link may bring the window forward.
#include <boost/url.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/links.hpp"
#include "fakes/recorder.hpp"
#include "support.hpp"

using namespace lunvo;
using lunvo::fuzz::check;

namespace {

const std::string console = "https://console.lunvo.example";

// Scheme https, host exactly the console's, decoded path "/app/rt/" and six of A-Z, 2-9.
bool sessionLink(const std::string& link) {
  auto u = boost::urls::parse_uri(link);
  if (!u || u->scheme() != "https" || !u->has_authority()) return false;
  if (u->encoded_host_and_port() != "console.lunvo.example") return false;
  std::string path = u->path();
  if (path.size() != 14 || !path.starts_with("/app/rt/")) return false;
  for (char c : path.substr(8))
    if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '9'))) return false;
  return true;
}

// Every byte outside the unreserved set percent-escaped, as a query value.
std::string escapeAll(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view link(reinterpret_cast<const char*>(data), size);

  linkVerdict v = checkLaunchLink(link, console);
  check(!(v.accepted && v.logged), "accepted and logged at once");
  if (v.logged) {
    check(v.logged->starts_with("ignored link to "), "log text: ", *v.logged);
    check(v.logged->find_first_of("\r\n") == std::string::npos, "log line broken by the link: ", *v.logged);
  }
  if (v.accepted) {
    check(sessionLink(*v.accepted), "queued link fails the checks: ", *v.accepted);
    linkVerdict again = checkLaunchLink("lunvoremoteviewer:?u=" + escapeAll(*v.accepted), console);
    check(again.accepted == v.accepted, "queued link changes when delivered again: ", *v.accepted);
  }

  // The same through `open`, with a recording window.
  shell s;
  s.cfg.console = console;
  test::recorder rec;
  rec.attach(s);
  open(s, link);
  std::vector<std::string> ops = rec.taken();
  if (v.accepted) {
    check(s.opens.size() == 1 && s.opens[0] == *v.accepted, "open queued something else");
    check(ops == std::vector<std::string>{"show", "focus"}, "accepted link not brought forward");
  } else {
    check(s.opens.empty() && ops.empty(), "rejected link queued or brought forward");
  }
  return 0;
}
