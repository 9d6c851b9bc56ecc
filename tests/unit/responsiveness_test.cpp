#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <string>

#include "core/responsiveness.hpp"

using namespace lunvo;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

namespace {

// The app's probing over simulated time: a page probe every second (a new one
// only once the last is answered), a network probe every 2 s likewise. `page` and
// `network` give, for a probe sent at a time, when it is answered (never: none).
// The verdict that came first, with its time, or none within the run.
struct outcome {
  std::string why;
  ms at{};
};
using answerAt = std::function<std::optional<ms>(ms sent)>;

// `hold`: from its first to its second time a dialog of the page waits on the technician.
outcome run(const answerAt& page, const answerAt& network, ms length = 180s, std::pair<ms, ms> hold = {}) {
  probeLog log;
  const probeClock::time_point t0{};
  struct out {
    unsigned id;
    std::optional<ms> due;
  };
  std::optional<out> p, n;
  ms nextPage = 0ms, nextNet = 0ms;
  for (ms t = 0ms; t < length; t += 100ms) {
    if (hold.second > hold.first && t == hold.first) holdProbes(log, t0 + t);
    if (hold.second > hold.first && t == hold.second) releaseProbes(log);
    for (auto* o : {&p, &n})
      if (*o && (*o)->due && *(*o)->due <= t) {
        probeAnswered(log, (*o)->id, t0 + t);
        o->reset();
      }
    if (!p && t >= nextPage) {
      p = out{probeSent(log, probeKind::page, t0 + t), page(t)};
      nextPage = t + 1s;
    }
    if (!n && t >= nextNet) {
      n = out{probeSent(log, probeKind::network, t0 + t), network(t)};
      nextNet = t + 2s;
    }
    if (verdict v = judge(log, t0 + t); v.recover) return {v.why, t};
  }
  return {};
}

const answerAt quick = [](ms sent) { return sent + 20ms; };
const answerAt never = [](ms) { return std::nullopt; };

// A page whose session frame runs a loop of `each` every `every` from `from` on:
// a probe sent during a loop is answered when the loop ends.
answerAt loops(ms from, ms each, ms every) {
  return [=](ms sent) -> std::optional<ms> {
    if (sent < from) return sent + 20ms;
    ms into = (sent - from) % every;
    return into < each ? sent + (each - into) + 20ms : sent + 20ms;
  };
}

TEST(Responsiveness, VerdictsOverTime) {
  struct row {
    const char* what;
    answerAt page, network;
    std::string why;  // "" for no verdict
    ms earliest, latest;
  };
  const row rows[] = {
      {"all answers come quickly", quick, quick, "", 0ms, 0ms},
      {"the page loops for ever from 5 s", [](ms s) { return s < 5s ? std::optional<ms>(s + 20ms) : std::nullopt; },
       quick, "the page stopped responding", 14s, 16s},
      // Each stall is shorter than the hang limit: only their sum tells.
      {"8 s loops every 8.02 s from 5 s", loops(5s, 8s, 8020ms), quick, "the page keeps stalling", 20s, 35s},
      {"a 3 s stall every 20 s", loops(0s, 3s, 20s), quick, "", 0ms, 0ms},
      {"the console's loads never answer from the start", quick, never,
       "the console's connections are jammed", 20s, 21s},
      {"the console's loads take 8 s", quick, [](ms s) { return std::optional<ms>(s + 8s); }, "", 0ms, 0ms},
      // While the page is stalled, a waiting load is the page's fault, not the network's.
      {"8 s loops while no load answers", loops(0s, 8s, 8020ms), never, "the page keeps stalling", 20s, 30s},
  };
  for (const auto& r : rows) {
    outcome o = run(r.page, r.network);
    EXPECT_EQ(o.why, r.why) << r.what;
    if (!r.why.empty()) {
      EXPECT_GE(o.at, r.earliest) << r.what;
      EXPECT_LE(o.at, r.latest) << r.what;
    }
  }
}

// A dialog open from `from` to `to`: a probe sent before it closes is answered
// just after; from then on the page answers as `after` says.
answerAt dialog(ms from, ms to, answerAt after = quick) {
  return [=](ms sent) -> std::optional<ms> {
    if (sent < from) return sent + 20ms;
    if (sent < to) return to + 20ms;
    return after(sent);
  };
}

// Time the technician takes over a dialog is not the page's stall; a page that
// hangs once its dialog is answered is still judged, from the answer on.
TEST(Responsiveness, DialogsHoldTheJudge) {
  const answerAt hangs = [](ms) { return std::nullopt; };
  struct row {
    const char* what;
    answerAt page;
    std::pair<ms, ms> hold;
    std::string why;
    ms earliest, latest;
  };
  const row rows[] = {
      {"a confirm left open 15 s", dialog(5s, 20s), {5s, 20s}, "", 0ms, 0ms},
      {"a dialog left open 100 s", dialog(5s, 105s), {5s, 105s}, "", 0ms, 0ms},
      {"a dialog answered after 15 s, then a loop for ever", dialog(5s, 20s, hangs), {5s, 20s},
       "the page stopped responding", 29s, 32s},
      {"the same dialog, not held", dialog(5s, 20s), {}, "the page stopped responding", 14s, 16s},
  };
  for (const auto& r : rows) {
    outcome o = run(r.page, quick, 180s, r.hold);
    EXPECT_EQ(o.why, r.why) << r.what;
    if (!r.why.empty()) {
      EXPECT_GE(o.at, r.earliest) << r.what;
      EXPECT_LE(o.at, r.latest) << r.what;
    }
  }
}

// Stalls age out of the window: a bad minute long past does not add up with a
// new short one.
TEST(Responsiveness, OldStallsAgeOut) {
  answerAt page = [](ms s) -> std::optional<ms> {
    bool stalled = (s >= 0s && s < 15s) || (s >= 120s && s < 135s);  // 15 s of 2 s stalls, twice
    return stalled ? s + 2s : s + 20ms;
  };
  EXPECT_EQ(run(page, quick, 200s).why, "");
}

}  // namespace
