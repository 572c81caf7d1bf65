#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS, in
# parallel (at most TOVACONV_FUZZ_JOBS processes, default 6):
#
#   fuzz/run.sh SECONDS [TARGET...]      (default: every target)
#
# Each target starts from the seed corpus (fuzz/make_seeds.cpp), the
# regression inputs in tests/corpus/TARGET and its own growing corpus in the
# work directory. A crash does not end a target's run: the crashing input is
# kept, minimised, and the fuzzer is started again until the time is used.
# Prints per target: executions, crashes, the slowest input, peak RSS.
# Exit status: 0 without crashes, 1 with crashes, 2 when it cannot run.
#
# Environment: TOVACONV_FUZZ_BUILD (default build-fuzz), TOVACONV_FUZZ_WORK
# (default BUILD/fuzz-run), TOVACONV_FUZZ_JOBS, TOVACONV_FUZZ_MAX_LEN,
# TOVACONV_FUZZ_MINIMIZE_COUNT (crashing inputs minimised per target, 3) and
# TOVACONV_FUZZ_MINIMIZE_SECONDS (time for each, 20).
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
all_targets=(fuzz_pak fuzz_pga fuzz_chr fuzz_bitmap fuzz_sniffers fuzz_pack_list
  fuzz_writers_roundtrip fuzz_image_writers)

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]   targets: ${all_targets[*]}" >&2
  exit 2
fi
seconds=$1
shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")

build=${TOVACONV_FUZZ_BUILD:-$root/build-fuzz}
work=${TOVACONV_FUZZ_WORK:-$build/fuzz-run}
jobs_max=${TOVACONV_FUZZ_JOBS:-6}
max_len=${TOVACONV_FUZZ_MAX_LEN:-65536}
minimize_count=${TOVACONV_FUZZ_MINIMIZE_COUNT:-3}
minimize_seconds=${TOVACONV_FUZZ_MINIMIZE_SECONDS:-20}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz/run.sh: clang++ is not installed" >&2
  exit 2
fi

echo "== building the fuzz targets in $build"
if ! CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTOVACONV_BUILD_FUZZ=ON -DTOVACONV_BUILD_GUI=OFF -DTOVACONV_BUILD_TESTS=OFF \
      -DTOVACONV_BUILD_BENCH=OFF >"$build.configure.log" 2>&1; then
  cat "$build.configure.log" >&2
  exit 2
fi
if ! cmake --build "$build" -j 6 --target "${targets[@]}" tovaconv_fuzz_seeds >"$build.build.log" 2>&1; then
  tail -50 "$build.build.log" >&2
  exit 2
fi

mkdir -p "$work"
rm -rf "$work/seeds" "$work/artifacts" "$work/logs" "$work/slowest" "$work/minimized"
mkdir -p "$work/seeds" "$work/logs" "$work/slowest"
"$build/fuzz/tovaconv_fuzz_seeds" "$work/seeds" >/dev/null || { echo "seed writer failed" >&2; exit 2; }

# The crashing inputs (crashes, leaks, timeouts, out-of-memory) in a directory.
count_artifacts() {
  find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | wc -l
}

# One target: fuzz until the time is used, restarting after every crash.
run_target() {
  local target=$1
  local binary="$build/fuzz/$target"
  local corpus="$work/corpus/$target" artifacts="$work/artifacts/$target"
  local log="$work/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$work/seeds/$target"
  local dirs=("$corpus" "$work/seeds/$target")
  [ -d "$root/tests/corpus/$target" ] && dirs+=("$root/tests/corpus/$target")
  local deadline=$((SECONDS + seconds)) segment=0
  : >"$log"
  while :; do
    local left=$((deadline - SECONDS))
    [ $left -le 0 ] && break
    segment=$((segment + 1))
    local first_line=$(($(wc -l <"$log") + 1))
    echo "## segment $segment ($left s left)" >>"$log"
    TOVACONV_FUZZ_SLOWEST="$work/slowest/$target.$segment" \
      "$binary" -max_total_time=$left -print_final_stats=1 -report_slow_units=1 \
      -timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=256 -max_len="$max_len" \
      -dict="$root/fuzz/tovaconv.dict" -artifact_prefix="$artifacts/" "${dirs[@]}" >>"$log" 2>&1
    local status=$?
    [ $status -eq 0 ] && break
    # Not a crash of the code under test (for example a bad flag): stop.
    if [ "$(count_artifacts "$artifacts")" -eq 0 ]; then
      echo "## $target ended with status $status without an artifact" >>"$log"
      break
    fi
    # A crash while loading the corpus (a regression input) would only repeat.
    if ! tail -n +"$first_line" "$log" | grep -q INITED; then
      echo "## $target crashed at start-up; not restarted" >>"$log"
      break
    fi
  done
  # Minimise the crashing inputs (the first few: restarts find the same
  # fault again and again).
  local crash minimised=0
  for crash in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
    [ -f "$crash" ] || continue
    minimised=$((minimised + 1))
    [ $minimised -gt "$minimize_count" ] && break
    mkdir -p "$work/minimized/$target"
    "$binary" -minimize_crash=1 -max_total_time="$minimize_seconds" -timeout=10 -rss_limit_mb=1024 \
      -malloc_limit_mb=256 -exact_artifact_path="$work/minimized/$target/$(basename "$crash")" \
      "$crash" >>"$work/logs/$target.minimize.log" 2>&1
    [ -f "$work/minimized/$target/$(basename "$crash")" ] ||
      cp "$crash" "$work/minimized/$target/$(basename "$crash")"
  done
}

echo "== fuzzing ${targets[*]} for $seconds s each (at most $jobs_max at a time)"
for target in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/$target" ]; then
    echo "no such target: $target" >&2
    exit 2
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n; done
  run_target "$target" &
done
wait

# The summary.
crashes_total=0
printf '\n%-22s %12s %8s %10s %22s %s\n' target executions crashes "peak RSS" "slowest input" "(file)"
for target in "${targets[@]}"; do
  log="$work/logs/$target.log"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | awk '{s += $2} END {print s + 0}')
  rss=$(grep -o 'stat::peak_rss_mb: *[0-9]*' "$log" | awk '$2 > m {m = $2} END {print m + 0}')
  crashes=$(count_artifacts "$work/artifacts/$target")
  crashes_total=$((crashes_total + crashes))
  # The slowest input over the segments, as the target measured it.
  slowest_ms=0 slowest_file=-
  for file in "$work/slowest/$target".*; do
    [ -f "$file" ] || continue
    ms=$(sed -n "s|.*slowest input \([0-9.]*\) ms.*-> $file\$|\1|p" "$log" | tail -1)
    [ -n "$ms" ] || continue
    if awk -v a="$ms" -v b="$slowest_ms" 'BEGIN {exit !(a > b)}'; then
      slowest_ms=$ms slowest_file=$file
    fi
  done
  slow_units=$(find "$work/artifacts/$target" -maxdepth 1 -name 'slow-unit-*' | wc -l)
  bytes=$([ -f "$slowest_file" ] && stat -c %s "$slowest_file" || echo 0)
  printf '%-22s %12s %8s %7s MB %13s ms %5s B %s' "$target" "$execs" "$crashes" "$rss" \
    "$slowest_ms" "$bytes" "$slowest_file"
  [ "$slow_units" -gt 0 ] && printf ' (+%s slow-unit files of 1 s or more)' "$slow_units"
  printf '\n'
done
echo "logs: $work/logs   artifacts: $work/artifacts   minimised: $work/minimized"
if [ $crashes_total -gt 0 ]; then
  echo "== $crashes_total crashing inputs; minimised copies in $work/minimized"
  exit 1
fi
echo "== no crashes"
exit 0
