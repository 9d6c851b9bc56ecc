#include "core/responsiveness.hpp"

#include <algorithm>

namespace lunvo {

unsigned probeSent(probeLog& log, probeKind kind, probeClock::time_point at) {
  log.probes.push_back({++log.last, kind, at, std::nullopt});
  return log.last;
}

void probeAnswered(probeLog& log, unsigned id, probeClock::time_point at) {
  for (auto& p : log.probes)
    if (p.id == id && !p.answered) p.answered = at;
}

bool probeWaiting(const probeLog& log, probeKind kind) {
  return std::any_of(log.probes.begin(), log.probes.end(),
                     [&](const probe& p) { return p.kind == kind && !p.answered; });
}

void holdProbes(probeLog& log, probeClock::time_point at) {
  if (!log.heldSince) log.heldSince = at;
}

void releaseProbes(probeLog& log) {
  if (!log.heldSince) return;
  const auto since = *log.heldSince;
  log.heldSince.reset();
  std::erase_if(log.probes, [&](const probe& p) {
    return p.kind == probeKind::page && (!p.answered || *p.answered >= since);
  });
}

verdict judge(probeLog& log, probeClock::time_point now) {
  const judgeLimits& lim = log.limits;
  if (log.heldSince) return {};
  // Probes answered before the window began no longer count.
  const auto from = now - lim.window;
  while (!log.probes.empty() && log.probes.front().answered && *log.probes.front().answered < from)
    log.probes.pop_front();

  probeClock::duration stalled{};
  bool pageAnswers = true;
  for (const auto& p : log.probes) {
    if (p.kind != probeKind::page) continue;
    const auto took = p.answered.value_or(now) - p.sent;
    if (took < lim.stall) continue;
    if (!p.answered && took >= lim.hang) return {true, "the page stopped responding"};
    if (!p.answered) pageAnswers = false;
    // Only the part of a stall inside the window counts.
    stalled += p.answered.value_or(now) - std::max(p.sent, from);
  }
  if (stalled >= lim.stalledInWindow) return {true, "the page keeps stalling"};
  // A load that waits while the page itself is stalled says nothing of the
  // network: the page's probe judges that.
  for (const auto& p : log.probes)
    if (p.kind == probeKind::network && !p.answered && now - p.sent >= lim.jam && pageAnswers)
      return {true, "the console's connections are jammed"};
  return {};
}

}  // namespace lunvo
