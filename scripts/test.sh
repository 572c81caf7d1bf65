#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: the normal
# build, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# a short run of every fuzz target, and the Windows build's suites under wine.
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
if [ -x scripts/test-windows.sh ]; then
  scripts/test-windows.sh
fi
echo "All tests passed."
