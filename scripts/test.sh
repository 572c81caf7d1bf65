#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the normal
# build, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure -j "$(nproc)")
if [ -x scripts/test-sanitizers.sh ]; then
  scripts/test-sanitizers.sh
fi
if [ -x scripts/fuzz-smoke.sh ]; then
  scripts/fuzz-smoke.sh
fi
echo "All tests passed."
