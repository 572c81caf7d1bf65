#!/usr/bin/env bash
# Cross-builds the Windows programs and the core's test suites
# (scripts/build-windows.sh) and runs them under wine: the platform, runtime,
# job, formats and media suites, then the sample files converted by
# tovaconv.exe, compared with the Linux build's output, and the fault cases
# that wine can run. Needs the Linux build in build/ (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${TOVACONV_LINUX_BUILD:-build}
dir=${TOVACONV_WINDOWS_BUILD:-build-windows}
mkdir -p "$dir" && dir=$(cd "$dir" && pwd)
export WINEPREFIX=${WINEPREFIX:-$dir/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

scripts/build-windows.sh "$dir"
(cd "$dir/tovaconv" && ctest --output-on-failure -j "$(nproc)")
if [ -f tests/windows/windows_programs_test.py ]; then
  python3 tests/windows/windows_programs_test.py --exe "$dir/tovaconv/bin/tovaconv.exe" \
    --linux-tovaconv "$linux/cli/tovaconv" --make-samples "$linux/samples/make-samples" \
    --zip dist/tovaconv-windows-x64.zip
fi
echo "Windows suite passed."
