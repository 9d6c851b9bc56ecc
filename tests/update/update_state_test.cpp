// The page polls /api/update while the update task installs a release and records
// its version: every answer shows either no update or the final version, never
// goes back, and the restart runs only once the version is recorded. Run under
// ThreadSanitizer too (scripts/test.d/20-sanitizers.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/routes.hpp"
#include "fixture.hpp"

using namespace lunvo;
using namespace lunvo::test;

namespace {

TEST(UpdateState, PolledWhileTheCheckInstalls) {
  const std::string team = LUNVO_TEST_TEAM;
  checkScene scene("Identifier=com.lunvo.remote\nTeamIdentifier=" + team + "\n", team, "V1.0.5");
  releaseServer& srv = scene.srv;

  shell s;
  s.cfg = {srv.base(), "V1.0.4", team};
  std::atomic<int> relaunched{0};
  s.relaunch = [&] {
    std::lock_guard lock(s.mu);
    EXPECT_EQ(s.updated, "V1.0.5") << "restart before the version was recorded";
    ++relaunched;
  };
  routeTable table = buildRoutes(s);
  installer in{.http = {.caFile = certs().ca}, .team = team};

  std::atomic<bool> done{false};
  result<> checkErr;
  std::thread check([&] {
    checkErr = checkUpdate(s, in);
    done = true;
  });

  auto poll = [&](std::vector<std::string>& seen, int& restarts) {
    bool last = false;
    do {
      last = done;
      request get{.method = "GET", .path = "/api/update"};
      response r = serve(table, get);
      seen.push_back(json::parse(r.body).at("updated").get<std::string>());
      request post{.method = "POST", .path = "/api/update"};
      response p = serve(table, post);
      if (p.status == 204) {
        ASSERT_TRUE(p.after);
        p.after();  // the restart, run here rather than on a detached task
        ++restarts;
      } else {
        EXPECT_EQ(p.status, 200);
        EXPECT_FALSE(p.after);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } while (!last);
  };
  std::vector<std::string> seenA, seenB;
  int restartsA = 0, restartsB = 0;
  std::thread other([&] { poll(seenB, restartsB); });
  poll(seenA, restartsA);
  other.join();
  check.join();

  ASSERT_EQ(checkErr, result<>{});
  for (const auto* seen : {&seenA, &seenB}) {
    ASSERT_FALSE(seen->empty());
    EXPECT_EQ(seen->back(), "V1.0.5");
    bool installed = false;
    for (const auto& v : *seen) {
      EXPECT_TRUE(v.empty() || v == "V1.0.5") << v;
      if (installed) { EXPECT_EQ(v, "V1.0.5") << "went back to no update"; }
      installed = installed || !v.empty();
    }
  }
  EXPECT_GE(restartsA + restartsB, 2);  // each poller's last round saw the version
  EXPECT_EQ(relaunched, restartsA + restartsB);
}

}  // namespace
