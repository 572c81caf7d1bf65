# bench/method.sh: how bench/run.sh measures a comparison (sourced, not run).
#
# A comparison is a set of commands that do the same work (the first one is
# the subject, the others what it is measured against). It runs in rounds:
# every round runs every command once, in an order rotated by one each
# round, so that a drift of the machine's speed (other jobs, the disk's
# writeback) falls on all of them alike. Before each command its output
# directory is emptied and the disk synced, outside the timing. The report
# takes per-round ratios (subject over each other command of the same round)
# and gives their median with the smallest and largest; the 1-minute load
# average before the first and after the last round is kept with it.
#
#   compare_begin CASE SCALE KIND LEVEL INPUT_BYTES
#   compare_tool NAME CMD...        CMD writes into $OUT (fresh and empty)
#   compare_goal [-s] AGAINST OP VALUE
#                                   OP is <=, <, >= or >; on subject / AGAINST,
#                                   or with -s on AGAINST / subject (a speed-up)
#   compare_run ROUNDS
#
# For example, a new comparison of two extractions of the same archive:
#   compare_begin small 1 all - "$bytes"
#   compare_tool tovaconv "$TOVACONV" -q -f bmp -o "$OUT" "$dir/small.pak"
#   compare_tool tar-x tar -xf "$dir/small.tar" -C "$OUT"
#   compare_goal tar-x '<=' 2
#   compare_run "$ROUNDS"
# report.py lists any case that it has no table of its own for under "Other
# comparisons", with the median times, the ratios and the goals' verdicts.
#
# Needs WORK (scratch directory), OUT (the output directory) and KEEP.
# Files: $WORK/results.tsv (one line per command run: case scale tool kind
# level round seconds rss_kb input_bytes output_bytes files status),
# $WORK/comparisons.tsv (case scale kind level rounds load_before
# load_after tools), $WORK/goals.tsv (case scale kind level against op
# value inverse).

log() { echo "== $*" >&2; }

method_init() {
  mkdir -p "$WORK"
  : >"$WORK/results.tsv"
  : >"$WORK/comparisons.tsv"
  : >"$WORK/goals.tsv"
}

load_average() { cut -d' ' -f1 /proc/loadavg; }

compare_begin() {
  cmp_case=$1 cmp_scale=$2 cmp_kind=$3 cmp_level=$4 cmp_input=$5
  cmp_names=()
  cmp_commands=()
}

compare_tool() {
  local name=$1
  shift
  cmp_names+=("$name")
  cmp_commands+=("$(printf '%q ' "$@")")
}

compare_goal() {
  local inverse=0
  if [ "$1" = -s ]; then inverse=1; shift; fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$cmp_case" "$cmp_scale" "$cmp_kind" "$cmp_level" \
    "$1" "$2" "$3" "$inverse" >>"$WORK/goals.tsv"
}

compare_run() {
  local rounds=$1 n=${#cmp_names[@]} round j i before after
  before=$(load_average)
  for ((round = 0; round < rounds; round++)); do
    for ((j = 0; j < n; j++)); do
      i=$(((j + round) % n))
      run_once "$round" "${cmp_names[i]}" "${cmp_commands[i]}"
    done
  done
  after=$(load_average)
  local IFS=,
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$cmp_case" "$cmp_scale" "$cmp_kind" "$cmp_level" \
    "$rounds" "$before" "$after" "${cmp_names[*]}" >>"$WORK/comparisons.tsv"
}

# run_once ROUND TOOL COMMAND: times the command (wall clock) with its peak
# resident set size, records what it wrote under $OUT, then removes it.
run_once() {
  local round=$1 tool=$2 t0 t1 status secs rss bytes files
  eval "set -- $3"
  rm -rf "$OUT"
  mkdir -p "$OUT"
  sync
  t0=$(date +%s%N)
  set +e
  /usr/bin/time -f "%M" -o "$WORK/rss.txt" "$@" >"$WORK/case.log" 2>&1
  status=$?
  set -e
  t1=$(date +%s%N)
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  rss=$(tail -n 1 "$WORK/rss.txt")
  read -r bytes files < <(find "$OUT" -type f -printf '%s\n' | awk '{ s += $1; n++ } END { print s + 0, n + 0 }')
  if [ "$status" -ne 0 ]; then
    log "$tool ($cmp_case $cmp_kind L$cmp_level, scale $cmp_scale) exited with $status; first lines of its output:"
    head -n 5 "$WORK/case.log" >&2
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$cmp_case" "$cmp_scale" "$tool" "$cmp_kind" \
    "$cmp_level" "$round" "$secs" "$rss" "$cmp_input" "$bytes" "$files" "$status" >>"$WORK/results.tsv"
  log "$(printf '%-10s %-5s %-16s %-5s L%-2s r%-2s %8ss %7s KB' "$cmp_case" "$cmp_scale" "$tool" "$cmp_kind" \
    "$cmp_level" "$round" "$secs" "$rss")"
  if [ "$KEEP" = 1 ]; then return 0; fi
  rm -rf "$OUT"
  sync
}

# The machine, for the report's first lines.
describe_machine() {
  local source
  source=$(findmnt -no SOURCE -T "$WORK" | head -n 1)
  echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores" \
    "(online: $(cat /sys/devices/system/cpu/online 2>/dev/null || echo '?'))," \
    "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) RAM;" \
    "output on $(findmnt -no FSTYPE -T "$WORK" | head -n 1) $source" \
    "($(df -h --output=size "$WORK" | tail -n 1 | tr -d ' '), lsblk ROTA=$(lsblk -dno ROTA "$source" 2>/dev/null | tr -d ' '))"
}
