#!/usr/bin/env bash
# Runs inside a virtual X display: the README's picture of tovaconv-gui as a
# user sees it, framed by a window manager (openbox). A home folder holds the
# game's data.pak in ~/ゲーム/TOVA+RUNE; it is chosen through the file chooser
# (Enter on 変換, its name typed) and converted into the default output
# folder, ~/tovaconv, as PNG; the picture is taken once the job has ended.
#   screenshot_session.sh PATH-TO-tovaconv-gui PATH-TO-make-samples SHOT.png
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1 make_samples=$2 shot=$3
source "$here/close_window.sh"
unset QT_QPA_PLATFORM

work=$(mktemp -d)
# The home folder reads like a user's: /home/yuki where /home takes one and
# no such user is there (it goes again at the end), else a made-up name.
if [ -w /home ] && mkdir /home/yuki 2>/dev/null; then
  home=/home/yuki
else
  home=$( [ -w /home ] && mktemp -d /home/user.XXXX || mktemp -d "$work/user.XXXX" )
fi
wm=
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  rm -rf "$work" "$home"
}
trap cleanup EXIT
game=$home/ゲーム/TOVA+RUNE
mkdir -p "$game" "$home/.config/tovaconv" "$(dirname "$shot")"
"$make_samples" "$work/samples" >/dev/null
chmod 755 "$home"
cp "$work/samples/data.pak" "$game/"
# The chooser opens where the game is; the images come out as PNG.
printf '[General]\ninputFolder=%s\nimageFormat=1\n' "$game" >"$home/.config/tovaconv/tovaconv-gui.conf"

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1  # let it take the screen before the window maps

HOME=$home XDG_CONFIG_HOME=$home/.config "$program" >/dev/null 2>&1 &
pid=$!
python3 "$here/x11_window.py" wait tovaconv-gui 60
window=$(xdotool search --onlyvisible --classname tovaconv-gui | head -1)
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
sleep 0.5
xdotool key --window "$window" Return  # 変換
chooser=
for _ in $(seq 100); do
  chooser=$(xdotool search --onlyvisible --name 'ファイルを選択してください' 2>/dev/null | head -1) || true
  [ -n "$chooser" ] && break
  sleep 0.1
done
[ -n "$chooser" ] || { echo "screenshot_session: no file chooser" >&2; exit 1; }
xdotool windowactivate --sync "$chooser" 2>/dev/null || xdotool windowfocus "$chooser"
sleep 0.5
xdotool type --delay 20 data.pak
xdotool key Return
for _ in $(seq 300); do
  [ -n "$(find "$home/tovaconv" -name '*.png' 2>/dev/null | head -1)" ] && break
  sleep 0.1
done
sleep 1.5  # the job ends and the window shows it
geometry=$(python3 "$here/x11_window.py" frame tovaconv-gui)
import -window root -crop "$geometry" +repage "$shot"
close_window_and_wait "$pid"
echo "screenshot of the converted data.pak in $shot ($geometry)"
