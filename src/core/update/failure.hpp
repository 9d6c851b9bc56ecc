#pragma once
// A failure of the self-update: the step that failed and the message that the
// update loop logs after "update: ". Every update step hands one back; an empty
// step means no failure, so `if (failure f = step(...)) return f;` reads naturally.
#include <string>

namespace lunvo {

struct failure {
  std::string step;     // "release check", "download", "mount", "copy", "signer", ...
  std::string message;  // "mount: exit status 1 ...", "not signed by Irvane", ...
  explicit operator bool() const { return !step.empty(); }
  bool operator==(const failure&) const = default;
};

// A value, or the failure that kept it from being made (then value is left empty).
template <class T>
struct result {
  T value{};
  failure fail;
};

// The failure of `step` with `message`.
inline failure fail(std::string step, std::string message) { return {std::move(step), std::move(message)}; }

}  // namespace lunvo
