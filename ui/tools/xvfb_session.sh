#!/usr/bin/env bash
# Runs inside a virtual X display: starts tovaconv-gui, waits for its window,
# takes a screenshot of the screen, closes the window as its close box would
# and checks that the program ends by itself with exit code 0.
#   xvfb_session.sh PATH-TO-tovaconv-gui SCREENSHOT.png
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
shot=$2
source "$here/close_window.sh"
unset QT_QPA_PLATFORM
# The program remembers its settings; keep the user's own out of the test.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export XDG_CONFIG_HOME=$config

mkdir -p "$(dirname "$shot")"
"$program" &
pid=$!
# Bounded by what a sanitizer build on two busy cores needs to show it.
python3 "$here/x11_window.py" wait tovaconv-gui 60
sleep 0.5  # let it paint
import -window root "$shot"
close_window_and_wait "$pid"
echo "tovaconv-gui started, showed its window and ended with exit code 0"
