#!/usr/bin/env bash
# The programs as a user gets them: installed with `cmake --install` into a
# staging prefix, the desktop entry and the AppStream description validated,
# then the installed tovaconv-gui started on a virtual X display by a user
# who cannot write beside it. Pressing Enter (変換) and typing a sample's path
# into the file chooser must convert it into the default output folder,
# ~/tovaconv; closing the window must end the program with exit code 0.
#   installed_program.sh BUILD_DIR PATH-TO-make-samples
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=$here/../../ui/tools
id=org.tovaconv.Converter

if [ "${1:-}" = --session ]; then
  # Inside the virtual display: the user's session.
  shift
  stage=$1 home=$2 sample=$3
  shift 3
  run=("$@")
  log=$home/session.log
  # A clean environment, as a desktop session starts the program (the
  # sanitizer settings of a sanitizer build pass through).
  env -i HOME="$home" DISPLAY="$DISPLAY" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
    ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
    "${run[@]}" "$stage/bin/tovaconv-gui" >"$log" 2>&1 &
  pid=$!
  # Every wait below is for a condition, bounded so that a sanitizer build
  # on a loaded two-core machine still makes it; one that gives up says what
  # it waited for and shows the program's output.
  fail() {
    trap - ERR
    echo "installed_program: $*" >&2
    echo "--- tovaconv-gui's output ($log):" >&2
    cat "$log" >&2 || true
    kill "$pid" 2>/dev/null || true
    exit 1
  }
  set -E
  trap 'fail "failed: $BASH_COMMAND"' ERR
  wait_until() {  # DESCRIPTION SECONDS COMMAND...
    local what=$1 deadline=$((SECONDS + $2))
    shift 2
    until "$@"; do
      kill -0 "$pid" 2>/dev/null || fail "tovaconv-gui ended while waiting for $what"
      [ "$SECONDS" -lt "$deadline" ] || fail "gave up waiting for $what"
      sleep 0.1
    done
  }
  visible_window() {  # sets $found to the first visible window matching xdotool's search
    found=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -1) || true
    [ -n "$found" ]
  }
  has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }

  wait_until "the window of tovaconv-gui to be mapped" 60 visible_window --classname tovaconv-gui
  window=$found
  xdotool windowfocus "$window"
  wait_until "the keyboard focus on the window $window" 20 has_focus "$window"
  sleep 0.5
  xdotool key --window "$window" Return  # the default button, 変換
  wait_until "the file chooser (ファイルを選択してください) after pressing Enter" 60 \
    visible_window --name 'ファイルを選択してください'
  chooser=$found
  xdotool windowfocus "$chooser"
  wait_until "the keyboard focus on the file chooser $chooser" 20 has_focus "$chooser"
  sleep 0.5
  xdotool type --delay 20 "$sample"
  xdotool key Return
  expected=$home/tovaconv/data_pak/readme.txt
  wait_until "$expected after typing $sample into the file chooser" 60 test -f "$expected"
  sleep 0.5  # let the job end
  source "$tools/close_window.sh"
  close_window_and_wait "$pid"
  exit 0
fi

build=$1
make_samples=$2
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
stage=$work/stage
cmake --install "$build" --prefix "$stage" >/dev/null

# What was installed, where desktops look for it.
for file in bin/tovaconv bin/tovaconv-gui; do
  [ -x "$stage/$file" ] || { echo "missing $file" >&2; exit 1; }
done
desktop=$stage/share/applications/$id.desktop
metainfo=$stage/share/metainfo/$id.metainfo.xml
icon=$stage/share/icons/hicolor/scalable/apps/$id.svg
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$metainfo"
grep -q '^Name=TOVA+RUNE Converter$' "$desktop"
grep -q '^Name\[ja\]=「TOVA+RUNE～トヴァルーネ～」変換ツール$' "$desktop"
grep -q "^Icon=$id$" "$desktop"
grep -q '<svg' "$icon"
grep -q '<project_license>MIT</project_license>' "$metainfo"
# Exec= names the installed program by its absolute path, from the prefix
# given at install time; a prefix with a space or a dollar sign is quoted and
# escaped as the entry's rules say.
grep -Eq "^Exec=$stage/bin/tovaconv-gui( |$)" "$desktop" || { grep Exec "$desktop" >&2; exit 1; }
odd=$work/'my $prefix'
cmake --install "$build" --prefix "$odd" >/dev/null
desktop-file-validate "$odd/share/applications/$id.desktop"
grep -Fq "Exec=\"$work/my \\\\\$prefix/bin/tovaconv-gui\"" "$odd/share/applications/$id.desktop" ||
  { grep Exec "$odd/share/applications/$id.desktop" >&2; exit 1; }
rm -rf "$odd"

# The entry opens the game's files, a MIME type of our own each, known by
# its first bytes: a *.pak of another game stays application/x-pak, and a C
# file that begins with "char" stays C.
grep -q '^MimeType=application/x-tovaconv-pak;application/x-tovaconv-pga;application/x-tovaconv-chr;$' "$desktop"
grep -Eq "^Exec=$stage/bin/tovaconv-gui %F$" "$desktop" || { grep Exec "$desktop" >&2; exit 1; }
if command -v update-mime-database >/dev/null && command -v gio >/dev/null; then
  update-mime-database "$stage/share/mime"
  mkdir -p "$work/types"
  printf 'FilePack\0\0\0\0' >"$work/types/v1.pak"
  printf '\1PACK2\0\0' >"$work/types/v2.dat"
  printf 'PGA\0\0\0\0' >"$work/types/image.pga"
  printf 'char\0\0\0\0' >"$work/types/sheet.chr"
  printf 'PACK\0\0\0\0' >"$work/types/quake.pak"
  printf 'char *text;\n' >"$work/types/source.c"
  for expected in v1.pak=application/x-tovaconv-pak v2.dat=application/x-tovaconv-pak \
    image.pga=application/x-tovaconv-pga sheet.chr=application/x-tovaconv-chr \
    quake.pak=application/x-pak source.c=text/x-csrc; do
    file=${expected%%=*} type=${expected#*=}
    found=$(XDG_DATA_DIRS="$stage/share:/usr/share" gio info -a standard::content-type "$work/types/$file" |
      sed -n 's/^ *standard::content-type: //p')
    [ "$found" = "$type" ] || { echo "$file is $found, not $type" >&2; exit 1; }
  done
fi

# A file given on the command line, as the entry's %F gives it, is
# converted at once; a termination request then ends the program in order.
given=$work/given-home
mkdir -p "$given" "$work/given"
"$make_samples" "$work/given" >/dev/null
env -i HOME="$given" PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
  ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
  "$stage/bin/tovaconv-gui" "$work/given/data.pak" >"$work/given.log" 2>&1 &
gui=$!
for _ in $(seq 1 600); do
  [ -f "$given/tovaconv/data_pak/readme.txt" ] && break
  kill -0 "$gui" 2>/dev/null || break
  sleep 0.1
done
[ -f "$given/tovaconv/data_pak/readme.txt" ] || { echo "the file on the command line was not converted" >&2; cat "$work/given.log" >&2; exit 1; }
sleep 0.5
kill -TERM "$gui"
status=0
wait "$gui" || status=$?
[ "$status" -eq 0 ] || { echo "tovaconv-gui ended with $status after the termination request" >&2; exit 1; }

# A user who cannot write beside the program: as root, the user nobody
# (the staging prefix is root's); anyone else gets a read-only bin folder.
home=$work/home
mkdir -p "$home" "$work/samples"
"$make_samples" "$work/samples" >/dev/null
chmod 755 "$work"
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody "$home"
  run=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  setpriv --reuid=nobody --regid=nogroup --clear-groups -- test ! -w "$stage/bin"
else
  chmod a-w "$stage/bin"
  run=()
fi

xvfb-run -a -s "-screen 0 1024x768x24 -ac" \
  bash "$0" --session "$stage" "$home" "$work/samples/data.pak" "${run[@]}"

# The output went to ~/tovaconv, nothing beside the program.
[ "$(ls "$stage/bin")" = "$(printf 'tovaconv\ntovaconv-gui')" ] || { ls -la "$stage/bin" >&2; exit 1; }
[ -f "$home/tovaconv/data_pak/readme.txt" ]
# The settings went to the user's own configuration: the last input folder.
grep -q "^inputFolder=$work/samples$" "$home/.config/tovaconv/tovaconv-gui.conf"
echo "installed into a staging prefix, validated, and converted a sample into ~/tovaconv as $( [ "$(id -u)" -eq 0 ] && echo nobody || id -un )"
