#!/usr/bin/env bash
# Short fuzzing runs: every libFuzzer target for 30 s from its seed corpus, as many at
# once as there are cores. Any crash, leak, sanitizer report or property failure fails
# the run (see scripts/fuzz).
set -euo pipefail
cd "$(dirname "$0")/../.."
JOBS=${JOBS:-$(nproc)} scripts/fuzz "${FUZZ_SECONDS:-30}"
