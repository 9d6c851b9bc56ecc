#pragma once
// Whether the app's page still serves the technician, judged over a window of
// time from two kinds of probes: a trivial script sent to the page (its web
// process, which every session frame shares) and a small load of the console's
// origin through the network process (which every frame's requests share too).
#include <chrono>
#include <deque>
#include <optional>
#include <string>

namespace lunvo {

using probeClock = std::chrono::steady_clock;

enum class probeKind { page, network };

struct verdict {
  bool recover = false;
  std::string why;  // for the log: "the page stopped responding" and the like
};

// The limits of the judge (defaults: what the app uses).
struct judgeLimits {
  // One page probe left unanswered this long: a script in the page holds it.
  std::chrono::milliseconds hang{10000};
  // A page probe that takes at least this long counts as stalled time...
  std::chrono::milliseconds stall{1000};
  // ...and this much stalled time within the window: a page that stops again
  // and again, each time for less than the hang limit, serves no one either.
  std::chrono::milliseconds stalledInWindow{20000};
  std::chrono::milliseconds window{60000};
  // A load of the console's origin left unanswered this long while the page
  // answers: the network process is jammed (every session page shares its
  // connections to the console).
  std::chrono::milliseconds jam{20000};
};

// A probe sent, and its answer once it came.
struct probe {
  unsigned id = 0;
  probeKind kind = probeKind::page;
  probeClock::time_point sent;
  std::optional<probeClock::time_point> answered;
};

// The probes of the window. Not thread-safe: the GTK layer feeds it from the
// main loop.
struct probeLog {
  judgeLimits limits;
  std::deque<probe> probes;
  unsigned last = 0;
  std::optional<probeClock::time_point> heldSince;  // a dialog of the page's waits on the technician
};

// A probe goes out: its number, to give back with its answer.
unsigned probeSent(probeLog& log, probeKind kind, probeClock::time_point at);
// The probe's answer (a failed load counts: the network process answered).
void probeAnswered(probeLog& log, unsigned id, probeClock::time_point at);
// Whether a probe of the kind is out without an answer.
bool probeWaiting(const probeLog& log, probeKind kind);
// A dialog the page opened holds its script until the technician answers: no
// verdict meanwhile, and once it is answered, the page probes that waited on it
// (still out, or answered after it opened) no longer count.
void holdProbes(probeLog& log, probeClock::time_point at);
void releaseProbes(probeLog& log);
// The verdict at `now` over the probes of the window (older ones are dropped).
verdict judge(probeLog& log, probeClock::time_point now);

}  // namespace lunvo
