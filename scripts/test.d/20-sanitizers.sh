#!/usr/bin/env bash
# Sanitizer builds of the core. AddressSanitizer + UndefinedBehaviorSanitizer (leaks
# included) over every unit test, in the fuzzing build (CMake preset fuzz: clang, the
# same sanitizers), which the fuzzing step then reuses. ThreadSanitizer (preset tsan)
# over the tests that run the core from several threads at once. Any sanitizer report
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1

# Runs one test program with a gtest filter, after making sure every pattern of the
# filter names at least one test (a renamed test must not silently drop out).
run() {
  local program=$1 filter=${2:-*}
  local pattern patterns
  IFS=: read -ra patterns <<<"$filter"
  for pattern in "${patterns[@]}"; do
    if ! "$program" --gtest_list_tests --gtest_filter="$pattern" | grep -q '^  '; then
      echo "sanitizers: no test in $program matches $pattern"
      return 1
    fi
  done
  "$program" --gtest_filter="$filter" --gtest_brief=1
}

echo "-- AddressSanitizer + UndefinedBehaviorSanitizer: unit tests"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target unit_tests >/dev/null
run build-fuzz/tests/unit/unit_tests

echo "-- ThreadSanitizer: link intake against pollers, concurrent saves, update state"
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target unit_tests update_tests >/dev/null
run build-tsan/tests/unit/unit_tests 'LaunchLinks.OpensUnderConcurrency:*.SimultaneousSavesOfOneName:UpdateRoute.*'
run build-tsan/tests/update/update_tests 'UpdateState.*'
