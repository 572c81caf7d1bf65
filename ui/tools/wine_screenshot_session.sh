#!/usr/bin/env bash
# Runs inside a virtual X display: the picture of tovaconv-gui.exe under wine,
# framed by a window manager (openbox), with the dialog's font mapped to the
# IPA Gothic font as on a Japanese Windows. The game's data.pak in
# C:\ゲーム\TOVA+RUNE is converted as PNG into Documents\tovaconv (the folder
# a program unpacked from a zip in Explorer writes to); the picture is taken
# once the job has ended. The dialog starts from its defaults (the settings
# of earlier runs in the prefix go).
#   wine_screenshot_session.sh PATH-TO-tovaconv-gui.exe PATH-TO-make-samples SHOT.png
# The wine prefix is $WINEPREFIX.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
gui=$1 make_samples=$2 shot=$3
: "${WINEPREFIX:?the wine prefix}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
winpath() { printf 'Z:%s' "${1//\//\\}"; }

work=$(mktemp -d)
wm=
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$(dirname "$shot")"
cat >"$work/fonts.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"MS UI Gothic"="IPAPGothic"

[-HKEY_CURRENT_USER\Software\tovaconv]
REG
wine regedit /S "$(winpath "$work/fonts.reg")"

"$make_samples" "$work/samples" >/dev/null
game="$WINEPREFIX/drive_c/ゲーム/TOVA+RUNE"
mkdir -p "$game"
cp "$work/samples/data.pak" "$game/"
user=$(wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
documents="C:\\users\\$user\\Documents"
rm -rf "$WINEPREFIX/drive_c/users/$user/Documents/tovaconv"

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1
wine "$gui" --test-select 'C:\ゲーム\TOVA+RUNE\data.pak' --test-output "$documents\\tovaconv" \
  --test-press 1012 --test-press 1002 --test-log "$(winpath "$work/done.log")" \
  --test-close-on "$(winpath "$work/close")" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 600); do
  [ -e "$work/done.log" ] && break
  sleep 0.1
done
[ -e "$work/done.log" ] || { echo "wine_screenshot_session: the job did not end" >&2; exit 1; }
sleep 1.5  # the window shows the job's end
geometry=$(python3 "$here/x11_window.py" frame tovaconv-gui.exe)
import -window root -crop "$geometry" +repage "$shot"
touch "$work/close"
wait "$pid"
rm -rf "$game" "$WINEPREFIX/drive_c/users/$user/Documents/tovaconv"
echo "screenshot of the Windows dialog in $shot ($geometry)"
