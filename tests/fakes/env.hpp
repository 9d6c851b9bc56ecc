#pragma once
// Sets an environment variable for the life of the object, then puts back what was
// there before: the old value, or no variable at all.
#include <cstdlib>
#include <optional>
#include <string>

namespace lunvo::test {

struct scopedEnv {
  std::string name;
  std::optional<std::string> old;

  scopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~scopedEnv() {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
  scopedEnv(const scopedEnv&) = delete;
  scopedEnv& operator=(const scopedEnv&) = delete;
};

}  // namespace lunvo::test
