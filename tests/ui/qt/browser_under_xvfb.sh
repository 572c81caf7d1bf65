#!/usr/bin/env bash
# The archive browser as a desktop shows it: tovaconv-gui --browse on the
# sample data.pak on a virtual X display through the xcb platform, at the
# scale factors 1 and 2. Each browser window is captured with ImageMagick's
# import into OUT-DIR/browser-xvfb-1x.png and browser-xvfb-2x.png, and the
# 2x capture must be twice the 1x one in both directions (the window's
# size is set in device-independent pixels), and neither may be blank.
# Exits 77 (skipped) when a tool is missing.
#   browser_under_xvfb.sh PATH-TO-tovaconv-gui PATH-TO-make-samples OUT-DIR
set -euo pipefail
program=$1 make_samples=$2 out=$3
for tool in xvfb-run Xvfb import identify xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "browser_under_xvfb: $tool is not installed, so the test is skipped"
    exit 77
  fi
done
# Once more inside the virtual display, large enough for the 2x window.
if [ -z "${TOVACONV_BROWSER_XVFB:-}" ]; then
  TOVACONV_BROWSER_XVFB=1 exec xvfb-run -a -s "-screen 0 2400x1600x24" bash "$0" "$@"
fi

work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$make_samples" "$work/samples" >/dev/null
mkdir -p "$out"
# The program remembers its settings; keep the user's own out of the test.
export XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb

declare -A width height
for scale in 1 2; do
  QT_SCALE_FACTOR=$scale "$program" --browse "$work/samples/data.pak" >"$work/gui-$scale.log" 2>&1 &
  pid=$!
  # The browser is titled with the file's name. Bounded by what a sanitizer
  # build on two busy cores needs to show it.
  window=
  for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name '^data\.pak$' 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "browser_under_xvfb: no browser window at ${scale}x" >&2
    cat "$work/gui-$scale.log" >&2
    exit 1
  fi
  sleep 1  # the listing fills the tree and the window paints
  shot=$out/browser-xvfb-${scale}x.png
  import -window "$window" "$shot"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  read -r width[$scale] height[$scale] colours < <(identify -format '%w %h %k\n' "$shot")
  echo "browser at ${scale}x: ${width[$scale]}x${height[$scale]}, $colours colours, in $shot"
  # A window that shows its tree and texts has many shades; a blank one few.
  if [ "$colours" -lt 16 ]; then
    echo "browser_under_xvfb: the ${scale}x capture shows nothing" >&2
    exit 1
  fi
done

if [ "${width[2]}" -ne $((2 * width[1])) ] || [ "${height[2]}" -ne $((2 * height[1])) ]; then
  echo "browser_under_xvfb: the 2x window is ${width[2]}x${height[2]}, not twice ${width[1]}x${height[1]}" >&2
  exit 1
fi
