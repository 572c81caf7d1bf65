#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan and runs the whole test suite there; it must pass.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${TOVACONV_ASAN_BUILD:-build-asan}
mkdir -p "$dir" && dir=$(cd "$dir" && pwd)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVACONV_SANITIZE=ON >/dev/null
cmake --build "$dir" -j 6
export QT_QPA_PLATFORM=offscreen
# Any sanitizer report fails the test that caused it. Leaks inside the
# system's font and display libraries, which Qt loads, are not ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cat >"$dir/lsan-suppressions.txt" <<'LIST'
leak:libfontconfig.so
leak:libdbus-1.so
LIST
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$dir/lsan-suppressions.txt:print_suppressions=0}
(cd "$dir" && ctest --output-on-failure -j 6)
echo "Sanitizer suite passed."
