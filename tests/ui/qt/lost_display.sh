#!/usr/bin/env bash
# The display goes away while the dialog converts: the program must end (Qt
# gives exit status 1, never a crash), the job must have stopped at a check
# point first, and every file written must be whole.
#   lost_display.sh PATH-TO-lost_display_runner
set -euo pipefail
runner=$1
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
unset QT_QPA_PLATFORM
Xvfb -displayfd 3 -screen 0 800x600x24 3>"$work/display" 2>/dev/null &
xvfb=$!
# The waits are bounded by what a sanitizer build on two busy cores needs:
# the runner writes an 80 MB archive before it starts the job.
deadline=$((SECONDS + 60))
until [ -s "$work/display" ]; do
  [ "$SECONDS" -lt "$deadline" ] || { echo "Xvfb gave no display number" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY=":$(cat "$work/display")"
"$runner" "$work/out" 2>"$work/log" &
runner_pid=$!
deadline=$((SECONDS + 60))
until grep -q started "$work/log" || ! kill -0 "$runner_pid" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; do
  sleep 0.05
done
grep -q started "$work/log" || { cat "$work/log" >&2; echo "the job did not start" >&2; exit 1; }
# The display goes once the job has written a file under its own name.
written() { [ -n "$(find "$work/out" -type f ! -name '.*' -print -quit 2>/dev/null)" ]; }
until written || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.05; done
written || { cat "$work/log" >&2; echo "the job wrote no file" >&2; exit 1; }
kill "$xvfb"
status=0
wait "$runner_pid" || status=$?
cat "$work/log" >&2
[ "$status" -eq 1 ] || { echo "exit status $status, expected 1" >&2; exit 1; }
grep -q "job ended before exit: yes" "$work/log" || { echo "the job was still running at exit" >&2; exit 1; }
written=$(find "$work/out" -type f | wc -l)
short=$(find "$work/out" -type f ! -size 4096c | wc -l)
echo "$written files written, $short not whole"
[ "$written" -gt 0 ] && [ "$written" -lt 20000 ] && [ "$short" -eq 0 ]
