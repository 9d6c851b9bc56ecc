/*
 * Checks how launch links are judged, queued and handed out. The table gives links straight to
 * checkLaunchLink and compares the address it accepts and the line it logs. The other tests go
 * through open, which puts accepted links in the shell's queue, and two of them read that queue
 * back as the JSON array that /api/opens answers. The last one runs writers and pollers at once,
 * to show that handing out loses and repeats nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/json.hpp"
#include "core/links.hpp"
#include "core/routes.hpp"
#include "fakes/recorder.hpp"

using namespace lunvo;

namespace {

const std::string console = "https://console.lunvo.example";
const std::string L = "lunvoremoteviewer://open?u=";
// Ends right after the host, so a case can put a path, a port or a further host label directly
// behind it.
const std::string S = "https%3A%2F%2Fconsole.lunvo.example";  // the console, encoded as a query value

struct linkCase {
  const char* what;
  std::string link;
  // The link after one decoding, or unset when it is refused.
  std::optional<std::string> queued;
  // Unset when nothing is logged. A logged line names the host as the link spelt it, and ends
  // after "to " when there is none to name.
  std::optional<std::string> logged;
};

TEST(LaunchLinks, Table) {
  // Escapes are decoded once: %2541 becomes %41, which counts as the letter A in the six-character
  // code but is queued as %41. The host is compared as text, so a capital letter or an explicit
  // :443 is refused, while a scheme in capitals passes and comes out in small letters.
  const linkCase cases[] = {
      {"plain", L + S + "%2Fapp%2Frt%2FABC234", console + "/app/rt/ABC234", {}},
      {"scheme in mixed case", "LunvoRemoteViewer:?u=" + S + "/app/rt/ABC234", console + "/app/rt/ABC234", {}},
      {"session link scheme in capitals", L + "HTTPS%3A%2F%2Fconsole.lunvo.example/app/rt/ABC234",
       console + "/app/rt/ABC234", {}},
      {"query and fragment kept", L + S + "/app/rt/ABC234%3Fx%3D1%23frag", console + "/app/rt/ABC234?x=1#frag", {}},
      {"user information kept", L + "https%3A%2F%2Fme%40console.lunvo.example/app/rt/ABC234",
       "https://me@console.lunvo.example/app/rt/ABC234", {}},
      {"escaped code passes, kept escaped", L + S + "/app/rt/%2541BC234", console + "/app/rt/%41BC234", {}},
      {"plus decodes to a blank, which no URL holds", L + S + "/app/rt/ABC234%3Fa%3Db+c", {}, {}},
      {"first u only", L + S + "/app/rt/abc234&u=" + S + "/app/rt/ABC234", {}, "ignored link to console.lunvo.example"},
      {"first u taken though later", "lunvoremoteviewer:?x=1&u=" + S + "/app/rt/ABC234&u=junk", console + "/app/rt/ABC234", {}},
      {"other scheme", "https://open?u=" + S + "/app/rt/ABC234", {}, {}},
      {"not a URL", "lunvoremoteviewer://op en?u=x", {}, {}},
      {"empty", "", {}, {}},
      {"u that does not parse", L + "https%3A%2F%2Fa%20b", {}, {}},
      {"no u", "lunvoremoteviewer://open", {}, "ignored link to "},
      {"malformed pair skipped", L + S + "/app/rt/ABC234;x=1", {}, "ignored link to "},
      {"bad escape in another pair", L + S + "/app/rt/ABC234&x=%zz", console + "/app/rt/ABC234", {}},
      {"blank in another pair", "lunvoremoteviewer://open?note=a b&u=" + S + "/app/rt/ABC234#frag",
       console + "/app/rt/ABC234", {}},
      {"malformed u skipped for the next", "lunvoremoteviewer:?u=%zz&u=" + S + "/app/rt/ABC234",
       console + "/app/rt/ABC234", {}},
      {"bad escape in the only u", L + S + "/app/rt/ABC234%zz", {}, "ignored link to "},
      {"blank in the only u", L + S + "/app/rt/ABC 234", {}, "ignored link to "},
      {"question mark in the fragment is no query", "lunvoremoteviewer://open#?u=" + S + "/app/rt/ABC234", {},
       "ignored link to "},
      {"http", L + "http%3A%2F%2Fconsole.lunvo.example/app/rt/ABC234", {}, "ignored link to console.lunvo.example"},
      {"other host", L + "https%3A%2F%2Fevil.example/app/rt/ABC234", {}, "ignored link to evil.example"},
      {"host case", L + "https%3A%2F%2FConsole.lunvo.example/app/rt/ABC234", {}, "ignored link to Console.lunvo.example"},
      {"explicit port", L + S + "%3A443/app/rt/ABC234", {}, "ignored link to console.lunvo.example:443"},
      {"suffix host", L + S + ".evil.example/app/rt/ABC234", {}, "ignored link to console.lunvo.example.evil.example"},
      {"lower-case code", L + S + "/app/rt/abc234", {}, "ignored link to console.lunvo.example"},
      {"0 in code", L + S + "/app/rt/ABC230", {}, "ignored link to console.lunvo.example"},
      {"1 in code", L + S + "/app/rt/ABC231", {}, "ignored link to console.lunvo.example"},
      {"five characters", L + S + "/app/rt/ABC23", {}, "ignored link to console.lunvo.example"},
      {"seven characters", L + S + "/app/rt/ABC2345", {}, "ignored link to console.lunvo.example"},
      {"trailing slash", L + S + "/app/rt/ABC234/", {}, "ignored link to console.lunvo.example"},
      {"further segment", L + S + "/app/rt/ABC234/x", {}, "ignored link to console.lunvo.example"},
      {"prefix before path", L + S + "/x/app/rt/ABC234", {}, "ignored link to console.lunvo.example"},
      {"relative link", L + "/app/rt/ABC234", {}, "ignored link to "},
  };
  for (const auto& c : cases) {
    linkVerdict v = checkLaunchLink(c.link, console);
    // Both sides are optionals, so a refusal that gave an empty string instead of no value would
    // fail here.
    EXPECT_EQ(v.accepted, c.queued) << c.what;
    EXPECT_EQ(v.logged, c.logged) << c.what;
  }
}

TEST(LaunchLinks, OpenQueuesThenShowsAndFocuses) {
  shell s;
  s.cfg.console = console;
  test::recorder rec;
  rec.attach(s);
  EXPECT_TRUE(open(s, L + S + "/app/rt/ABC234"));
  EXPECT_TRUE(open(s, L + S + "/app/rt/ABC234"));  // queued twice: no de-duplication
  EXPECT_FALSE(open(s, L + S + "/app/rt/bad"));     // rejected: no show, no focus
  // Show comes before focus for both accepted links.
  EXPECT_EQ(rec.taken(), (std::vector<std::string>{"show", "focus", "show", "focus"}));

  request req{.method = "POST", .path = "/api/opens"};  // any method answers like GET
  response res = serve(buildRoutes(s), req);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "[\"" + console + "/app/rt/ABC234\",\"" + console + "/app/rt/ABC234\"]\n");
}

TEST(LaunchLinks, OpenWithoutWindowStillQueues) {
  shell s;
  s.cfg.console = console;
  // No recorder is attached, so the shell's queue is looked at directly.
  open(s, L + S + "/app/rt/ABC234");
  EXPECT_EQ(s.opens.size(), 1u);
}

// Several deliverers against several pollers: every accepted link comes out once.
TEST(LaunchLinks, OpensUnderConcurrency) {
  shell s;
  s.cfg.console = console;
  routeTable routes = buildRoutes(s);
  constexpr int writers = 4, perWriter = 500;
  // Drops to zero only after the last link is queued, which lets the pollers stop.
  std::atomic<int> writersLeft{writers};
  std::mutex seenMu;
  // A multiset keeps repeats, so a link handed out twice still shows in the count.
  std::multiset<std::string> seen;

  // Takes whatever is queued at that moment. The lock covers just the merge into seen, so the
  // pollers really compete inside serve.
  auto poll = [&] {
    request req{.method = "GET", .path = "/api/opens"};
    response res = serve(routes, req);
    auto list = json::parse(res.body);
    std::lock_guard l(seenMu);
    for (auto& v : list) seen.insert(v.get<std::string>());
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < perWriter; ++i) {
        char code[7];
        // Writer 0 at i = 499 gives A, B (499 / 400 = 1), G (31 % 25 = 6), D (499 % 16 = 3), then
        // BC: "ABGDBC". The first letter tells writers apart and the next three tell i apart, so
        // no two links are equal.
        std::snprintf(code, sizeof code, "%c%c%c%c%c%c", 'A' + w, 'A' + i / 400 % 26, 'A' + i / 16 % 25,
                      'A' + i % 16, 'B', 'C');
        open(s, L + S + "/app/rt/" + code + "%3Fn%3D" + std::to_string(i));
      }
      --writersLeft;
    });
  for (int p = 0; p < 3; ++p)
    threads.emplace_back([&] {
      while (writersLeft > 0) poll();
    });
  for (auto& t : threads) t.join();
  // Links queued after a poller's last look are still waiting, so one more poll collects them.
  poll();
  EXPECT_EQ(seen.size(), std::size_t(writers * perWriter));
  // The total alone could hide one lost link behind one repeated link; comparing with the distinct
  // links rules that out.
  std::set<std::string> unique(seen.begin(), seen.end());
  EXPECT_EQ(unique.size(), seen.size()) << "a link was handed out twice";
}

}  // namespace
