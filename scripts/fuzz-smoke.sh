#!/usr/bin/env bash
# A short run of every fuzz target (TOVACONV_FUZZ_SMOKE_SECONDS each, default
# 15, all in parallel), so that a new crash fails the build. Skips cleanly
# when clang is not installed.
set -uo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz smoke run skipped: clang++ is not installed"
  exit 0
fi
seconds=${TOVACONV_FUZZ_SMOKE_SECONDS:-15}
# A fresh corpus each time, so that the run is the same on every machine.
export TOVACONV_FUZZ_WORK=${TOVACONV_FUZZ_WORK:-$PWD/build-fuzz/fuzz-smoke}
rm -rf "$TOVACONV_FUZZ_WORK"
fuzz/run.sh "$seconds"
status=$?
if [ $status -ne 0 ]; then
  echo "fuzz smoke run FAILED (status $status); logs and crashing inputs: $TOVACONV_FUZZ_WORK" >&2
  exit 1
fi
echo "fuzz smoke run passed"
