#pragma once
// Failures as values: what failed and the short message that the log and the user
// see, and result<T>, a value or the failure that kept it from being made. The
// outermost caller logs the message ("update: ...", "save: ...") and carries on.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace lunvo {

// The step that failed.
enum class step {
  // The self-update, in the order an installation runs.
  releaseCheck, package, bundle, lock, folder, updateFolder, staging, download, mount, copy,
  signature, signer, notarisation, flush, swap, relaunch,
  // Saving a file: each names what was done to the file when it failed.
  name, mkdir, open, space, write, close, rename, finish, idle, tab,
};

// The step's name as messages write it: "release check", "update folder", "mkdir", ...
std::string_view stepText(step s);

struct failure {
  step at;
  std::string message;  // "mount: exit status 1 ...", "open /home/u/Downloads/a.txt: permission denied"
  bool operator==(const failure&) const = default;
};

inline failure fail(step at, std::string message) { return {at, std::move(message)}; }

// Reading the value of a failed result, or the failure of a good one: a fault of the caller.
struct badResultAccess : std::logic_error {
  using std::logic_error::logic_error;
};

// A value, or the failure that kept it from being made. The value of a failed
// result cannot be had: value(), * and -> throw badResultAccess.
template <class T = void>
class [[nodiscard]] result {
 public:
  result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  result(failure f) : held_(std::in_place_index<1>, std::move(f)) {}

  bool ok() const { return held_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(checked(true)); }
  T& value() & { return std::get<0>(checked(true)); }
  T&& value() && { return std::get<0>(std::move(checked(true))); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const failure& error() const { return std::get<1>(checked(false)); }

  // A failed result equals its failure; a good one equals no failure.
  friend bool operator==(const result& r, const failure& f) { return !r.ok() && r.error() == f; }

 private:
  template <class Self>
  static Self& check(Self& held, bool wantValue) {
    if ((held.index() == 0) != wantValue)
      throw badResultAccess(wantValue ? "result: value of a failure read" : "result: failure of a value read");
    return held;
  }
  const std::variant<T, failure>& checked(bool wantValue) const { return check(held_, wantValue); }
  std::variant<T, failure>& checked(bool wantValue) { return check(held_, wantValue); }

  std::variant<T, failure> held_;
};

// Success with nothing to hand back, or the failure.
template <>
class [[nodiscard]] result<void> {
 public:
  result() = default;
  result(failure f) : fail_(std::move(f)) {}

  bool ok() const { return !fail_; }
  explicit operator bool() const { return ok(); }

  const failure& error() const {
    if (!fail_) throw badResultAccess("result: failure of a success read");
    return *fail_;
  }

  bool operator==(const result&) const = default;
  friend bool operator==(const result& r, const failure& f) { return r.fail_ == f; }

 private:
  std::optional<failure> fail_;
};

}  // namespace lunvo
