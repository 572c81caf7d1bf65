# Sourced by the virtual-display sessions. close_window_and_wait PID closes
# tovaconv-gui's window as its close box would and waits up to 30 s for the
# program to end by itself (a sanitizer build checks for leaks as it ends);
# it fails when it does not, or when the program's exit code is not 0.
close_window_and_wait() {
  local pid=$1 tools
  tools=$(dirname "${BASH_SOURCE[0]}")
  python3 "$tools/x11_window.py" close tovaconv-gui
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "tovaconv-gui did not end after its window was closed" >&2
    kill "$pid"
    return 1
  fi
  wait "$pid"
}
