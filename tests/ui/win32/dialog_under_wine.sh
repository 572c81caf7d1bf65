#!/usr/bin/env bash
# tovaconv-gui.exe under wine on a virtual X display, driven through its
# test switches: a conversion of the sample files started by a click on
# "変換" (with "全てPNGで出力" clicked first), a screenshot of the window
# with its Japanese texts, the format remembered in the registry, and a
# close while a paused job runs, which must resume it, stop it and end the
# program with code 0 (the status line saying so at each step); the output folder chosen with 参照... and remembered;
# 再梱包... of the converted sample archive back into its template;
# the window's size remembered; the log list's limit of 256 lines, newest first, and ログ保存 through its
# save dialog in both encodings; a drop of a folder and a file; files on the
# command line of a program started from inside a zip, whose output goes to
# Documents\tovaconv; the browser, opened by a drop with Ctrl held and by
# --browse, listing what the command line lists, driven from the keyboard
# and converting its checked entries as --include does, with screenshots
# at 1x and 2x beside the dialog's. The layout is checked at 1x, 1.5x and 2x
# scale (check_layout.py).
#
# Usage: dialog_under_wine.sh GUI_EXE MAKE_SAMPLES_EXE WORK_DIR SCREENSHOT CLI_EXE
# The wine prefix is $WINEPREFIX when set (the build's, shared by the
# suites of one run), else one in WORK_DIR.
set -euo pipefail
gui=$1 make_samples=$2 work=$3 screenshot=$4 cli=$5

rm -rf "$work/run"
mkdir -p "$work/run" "$(dirname "$screenshot")"
run=$(cd "$work/run" && pwd)
export WINEPREFIX=${WINEPREFIX:-$work/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

fail() {
  echo "dialog_under_wine: $*" >&2
  exit 1
}

# wine reaches the host's files through drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Waits up to $2 seconds for the file $1.
wait_for() {
  local file=$1 limit=$(($2 * 10)) i
  for ((i = 0; i < limit; i++)); do
    [ -e "$file" ] && return 0
    sleep 0.1
  done
  return 1
}

# The template's "ＭＳ Ｐゴシック" is not installed here: the dialog falls
# back to "MS UI Gothic", which this prefix maps to the IPA Gothic font.
# Settings of an earlier run go, so that the run starts from the defaults.
cat >"$run/prefix.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"MS UI Gothic"="IPAPGothic"

[-HKEY_CURRENT_USER\Software\tovaconv]
REG
wine regedit /S "$(winpath "$run/prefix.reg")"

# The screen's scale, as the display settings give it (96 dpi is 1x).
set_dpi() {
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"LogPixels"=dword:%08x\n' "$1" \
    >"$run/dpi.reg"
  wine regedit /S "$(winpath "$run/dpi.reg")"
}
set_dpi 96
trap 'set_dpi 96' EXIT

# Exact paths through the window: the samples lie in a folder whose name
# code page 932 cannot spell, the output goes below one with 〜.
input=$run/入力é😀
output=$run/出力〜
wine "$make_samples" "$(winpath "$run/samples")" >/dev/null
mv "$run/samples" "$input"
samples=()
for file in "$input"/*; do samples+=(--test-select "$(winpath "$file")"); done
[ ${#samples[@]} -gt 0 ] || fail "no sample files were made"

# Starts the dialog in the background with the given switches; its exit
# code goes to $run/$1.code.
start_dialog() {
  local name=$1
  shift
  (
    set +e
    timeout 120 wine "$gui" "$@" --test-log "$(winpath "$run/$name.log")" \
      --test-close-on "$(winpath "$run/$name.close")"
    echo $? >"$run/$name.code.part"
    mv "$run/$name.code.part" "$run/$name.code"
  ) &
}

# 1. A conversion driven through the window: PNG chosen, then 変換.
start_dialog convert "${samples[@]}" --test-output "$(winpath "$output")" \
  --test-layout "$(winpath "$run/layout-96.txt")" --test-press 1012 --test-press 1002 \
  --test-layout-ended "$(winpath "$run/layout-ended.txt")" --test-status "$(winpath "$run/convert.status")"
wait_for "$run/convert.log" 60 || fail "the conversion did not end"
sleep 0.5
import -window root "$screenshot"
touch "$run/convert.close"
wait_for "$run/convert.code" 30 || fail "the window did not close"
[ "$(cat "$run/convert.code")" = 0 ] || fail "exit code $(cat "$run/convert.code") after the conversion"
if [ -s "$run/convert.log" ]; then
  iconv -f CP932 -t UTF-8 "$run/convert.log" >&2
  fail "the conversion logged lines"
fi
written=$(find "$output" -type f | wc -l)
pngs=$(find "$output" -type f -name '*.png' | wc -l)
[ "$written" -gt 0 ] && [ "$pngs" -gt 0 ] || fail "no output files ($written written, $pngs PNG)"
for archive in "$input"/*.pak; do
  name=$(basename "$archive")
  [ -d "$output/${name//./_}" ] || fail "no output folder for $name"
done
# The end says what happened: every file written, nothing logged or passed over.
printf '%s\n' 変換ボタンを押してファイルを選択して下さい 変換しています "完了: 出力 $written、記録 0、対象外 0" |
  cmp -s - "$run/convert.status" || fail "the status line showed: $(cat "$run/convert.status")"
# The registry reaches its file only when the wine server, idle after the
# dialog has ended, shuts down; a query started in that moment would read the
# file as it was, so wait for the server first.
timeout 60 wineserver -w || true
wine reg query 'HKCU\Software\tovaconv' /v ImageFormat | tr -d '\r' | grep -q 'REG_DWORD *0x1$' ||
  fail "the chosen format was not remembered"
wine reg query 'HKCU\Software\tovaconv' /v WindowHeight | tr -d '\r' | grep -q 'REG_DWORD *0x[0-9a-f]*[1-9a-f][0-9a-f]*$' ||
  fail "the window's size was not remembered"

# 2. Closing while a paused job runs: the close resumes the job, stops it,
# and the program ends once the job has ended (the close file is there from
# the start, so the close comes as soon as the job has started).
touch "$run/paused.close"
start_dialog paused "${samples[@]}" --test-output "$(winpath "$run/paused-out")" \
  --test-press 1020 --test-press 1002 --test-status "$(winpath "$run/paused.status")" \
  --test-layout-running "$(winpath "$run/layout-paused.txt")"
wait_for "$run/paused.code" 30 || fail "the window did not close while the job ran"
[ "$(cat "$run/paused.code")" = 0 ] || fail "exit code $(cat "$run/paused.code") after the close"
wait_for "$run/paused.log" 5 || fail "the stopped job did not end"
iconv -f CP932 -t UTF-8 "$run/paused.log" | tr -d '\r' | grep -qx 'ユーザによる中断が発生しました' ||
  fail "the stop was not logged"
# The stop is set before the job resumes: it ends at the check point where
# it waited, before its first file.
[ -z "$(find "$run/paused-out" -type f 2>/dev/null || true)" ] || fail "the stopped job wrote files"
# While the job runs (paused) 参照... is disabled, and 一時停止 reads 再開,
# a text narrower than its own.
field() { awk -v id="$2" -v n="$3" '$1 == id { print $n }' "$1"; }
[ "$(field "$run/layout-paused.txt" 1031 10)" = 0 ] || fail "参照... is enabled while a job runs"
[ "$(field "$run/layout-paused.txt" 1002 10)" = 0 ] || fail "変換 is enabled while a job runs"
[ "$(field "$run/layout-paused.txt" 1020 7)" -lt "$(field "$run/layout-96.txt" 1020 7)" ] ||
  fail "一時停止 does not read 再開 while paused"
# The status line: the prompt, the paused job, the resumed one, the stop.
printf '%s\n' 変換ボタンを押してファイルを選択して下さい 一時停止中です 変換しています "中止しました: 出力 0、記録 1、対象外 0" |
  cmp -s - "$run/paused.status" || fail "the status line showed: $(cat "$run/paused.status")"
# 3. 参照... chooses the output folder, which is remembered: the next run
# writes there.
chosen=$run/選んだ出力先
mkdir -p "$chosen"
start_dialog browse --test-press 1031 --test-accept-file-dialog 1 \
  --test-file-dialog-name "$(winpath "$chosen")"
remembered=
for _ in $(seq 1 40); do
  remembered=$(wine reg query 'HKCU\Software\tovaconv' /v OutputFolder 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *OutputFolder *REG_SZ *//p')
  [ -n "$remembered" ] && break
  sleep 0.5
done
touch "$run/browse.close"
wait_for "$run/browse.code" 30 || fail "the window did not close after 参照..."
# (wine's console shows the value's Japanese as '?'; the next run shows
# that the exact folder was remembered.)
[ -n "$remembered" ] || fail "参照... remembered no folder"

# 4. 再梱包... through its three dialogs (the template, its folder from the
# conversion of step 1, the new file), each accepted with its own name: the
# unedited folder gives back the template byte for byte, with nothing logged.
repacked=$run/再梱包した.pak
start_dialog repack --test-press 1034 --test-accept-file-dialog 1 \
  --test-file-dialog-name "$(winpath "$input/data.pak")" \
  --test-file-dialog-name "$(winpath "$output/data_pak")" \
  --test-file-dialog-name "$(winpath "$repacked")"
wait_for "$run/repack.log" 60 || fail "the repack did not end"
touch "$run/repack.close"
wait_for "$run/repack.code" 30 || fail "the window did not close after the repack"
[ "$(cat "$run/repack.code")" = 0 ] || fail "exit code $(cat "$run/repack.code") after the repack"
[ ! -s "$run/repack.log" ] || fail "the repack logged: $(iconv -f CP932 -t UTF-8 "$run/repack.log")"
cmp -s "$input/data.pak" "$repacked" || fail "the repacked file differs from its template"

# 5. 300 files that are not game files: one line each, of which the list
# keeps the newest 256, newest first (the saved log shows the list).
mkdir -p "$run/plain"
plain=()
for i in $(seq -w 1 300); do
  echo "not a game file" >"$run/plain/$i.txt"
  plain+=(--test-select "$(winpath "$run/plain/$i.txt")")
done
# After the job ログ保存 is clicked and its save dialog accepted as it
# comes up: tovaconv-gui_log.txt in the output folder, Shift-JIS.
start_dialog plain "${plain[@]}" --test-press 1002 --test-press-after-job 1004 \
  --test-accept-file-dialog 1
wait_for "$run/plain.log" 60 || fail "the job over 300 files did not end"
wait_for "$chosen/tovaconv-gui_log.txt" 30 || fail "ログ保存 wrote no file in the chosen folder"
touch "$run/plain.close"
wait_for "$run/plain.code" 30 || fail "the window did not close after 300 files"
iconv -f CP932 -t UTF-8 "$run/plain.log" | tr -d '\r' >"$run/plain-utf8.log"
[ "$(wc -l <"$run/plain-utf8.log")" = 256 ] || fail "the log kept $(wc -l <"$run/plain-utf8.log") lines, not 256"
head -n 1 "$run/plain-utf8.log" | grep -q '^対応していないファイルです(.*300\.txt)$' ||
  fail "the newest line is not at the top: $(head -n 1 "$run/plain-utf8.log")"
tail -n 1 "$run/plain-utf8.log" | grep -q '045\.txt)$' ||
  fail "the oldest line kept is not file 45: $(tail -n 1 "$run/plain-utf8.log")"
cmp -s "$run/plain.log" "$chosen/tovaconv-gui_log.txt" || fail "ログ保存 did not save the list"

# 6. A drop of a folder and a file, as from Explorer: the folder stands for
# the files beneath it, converted below the folder's name; the plain file is
# logged as unsupported.
# The log is saved through ログ保存 as UTF-8 (the save dialog's second type).
start_dialog drop --test-drop "$(winpath "$input")" --test-drop "$(winpath "$run/plain/001.txt")" \
  --test-output "$(winpath "$run/drop-out")" --test-press-after-job 1004 --test-accept-file-dialog 2
wait_for "$run/drop.log" 60 || fail "the dropped job did not end"
wait_for "$run/drop-out/tovaconv-gui_log.txt" 30 || fail "ログ保存 wrote no file after the drop"
touch "$run/drop.close"
wait_for "$run/drop.code" 30 || fail "the window did not close after the drop"
for archive in "$input"/*.pak; do
  name=$(basename "$archive")
  [ -d "$run/drop-out/$(basename "$input")/${name//./_}" ] || fail "no output folder for the dropped $name"
done
unsupported="対応していないファイルです($(winpath "$run/plain/001.txt"))"
[ "$(iconv -f CP932 -t UTF-8 "$run/drop.log" | tr -d '\r')" = "$unsupported" ] ||
  fail "the drop logged: $(iconv -f CP932 -t UTF-8 "$run/drop.log")"
# UTF-8 for Notepad of every Windows version: a byte-order mark, CR LF.
printf '\xEF\xBB\xBF%s\r\n' "$unsupported" | cmp -s - "$run/drop-out/tovaconv-gui_log.txt" ||
  fail "ログ保存 as UTF-8 wrote: $(od -c "$run/drop-out/tovaconv-gui_log.txt" | head -5)"

# 7. Started as Explorer starts a program double-clicked inside a zip: from
# below the temporary folder, here with the samples' folder on its command
# line (as a drop on its icon gives it). The folder is converted at once
# into the default output folder, which is Documents\tovaconv (the documents
# folder is pointed at the run's own), and the status line asks once for
# the zip to be unpacked first.
shell_folders='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders'
documents=$run/documents
mkdir -p "$documents"
wine reg add "$shell_folders" /v Personal /t REG_EXPAND_SZ /d "$(winpath "$documents")" /f >/dev/null
wine reg delete 'HKCU\Software\tovaconv' /v OutputFolder /f >/dev/null 2>&1 || true
temporary=$(winepath -u "$(wine cmd /c echo %TEMP% | tr -d '\r')")
zipped=$temporary/tovaconv-zip-$$/tovaconv
mkdir -p "$zipped"
cp "$gui" "$zipped/tovaconv-gui.exe"
restore_documents() {
  wine reg add "$shell_folders" /v Personal /t REG_EXPAND_SZ /d '%USERPROFILE%\Documents' /f >/dev/null
  rm -rf "$temporary/tovaconv-zip-$$"
}
unpacked_gui=$gui
gui=$zipped/tovaconv-gui.exe
start_dialog zipped "$(winpath "$input")" --test-status "$(winpath "$run/zipped.status")"
gui=$unpacked_gui
wait_for "$run/zipped.log" 60 || { restore_documents; fail "the folder on the command line was not converted"; }
touch "$run/zipped.close"
wait_for "$run/zipped.code" 30 || { restore_documents; fail "the window did not close after the command line's job"; }
restore_documents
[ "$(cat "$run/zipped.code")" = 0 ] || fail "exit code $(cat "$run/zipped.code") after the command line's job"
for archive in "$input"/*.pak; do
  name=$(basename "$archive")
  [ -d "$documents/tovaconv/$(basename "$input")/${name//./_}" ] ||
    fail "no output folder for $name in Documents\\tovaconv: $(find "$documents" | head)"
done
# The prompt, then the request (once), then the job's own texts.
[ "$(sed -n 2p "$run/zipped.status")" = "zipを展開してから起動して下さい" ] &&
  [ "$(grep -c 'zip' "$run/zipped.status")" = 1 ] ||
  fail "the status line showed: $(cat "$run/zipped.status")"
[ -z "$(find "$zipped" -mindepth 1 -not -name tovaconv-gui.exe 2>/dev/null)" ] || fail "output went beside the zipped program"

# 8. The browser, opened by a drop of data.pak with Ctrl held (BMP chosen
# first): its list holds, row for row, the records that the command line's
# listing prints. The first and the third row are checked from the keyboard
# (Home, Space, Down, Down, Space), the preview follows each arrow down to
# the WAVE sound, which has its play button, and 選択した項目を変換 writes
# exactly what a run with --include of the two checked entries writes.
shots=$(dirname "$screenshot")
state() { sed -n "s/^$2 //p" "$1"; }
rows_of() { grep -P '^(checked|unchecked|-)\t' "$1" | cut -f 2-; }
# tovaconv.exe with its standard output in the file $1; a run that the wine
# server SIGKILLed at its exit (on a loaded machine) is made once more, as
# cmake/run-under-wine.sh does for the suites.
cli_into() {
  local out=$1 status=0
  shift
  wine "$cli" "$@" >"$out" 2>"$run/cli.err" || status=$?
  if [ "$status" = 137 ]; then
    status=0
    wine "$cli" "$@" >"$out" 2>"$run/cli.err" || status=$?
  fi
  [ "$status" = 0 ] || fail "tovaconv.exe $* ended with $status: $(cat "$run/cli.err")"
  sed -i 's/\r$//' "$out"
}
cli_into "$run/listing.txt" -t "$(winpath "$input/data.pak")"
wave_row=$(awk -F'\t' '$1 == "wave" { print NR - 1; exit }' "$run/listing.txt")
[ -n "$wave_row" ] && [ "$wave_row" -gt 2 ] || fail "the sample archive has no WAVE after its third entry"
keys=(home space down down space)
expected_rows="0 0 1 2 2"
for ((row = 3; row <= wave_row; row++)); do
  keys+=(down)
  expected_rows+=" $row"
done
key_switches=()
for key in "${keys[@]}"; do key_switches+=(--test-browser-key "$key"); done
browsed=$run/browsed-out
start_dialog browser --test-ctrl-drop "$(winpath "$input/data.pak")" --test-output "$(winpath "$browsed")" \
  --test-press 1011 "${key_switches[@]}" --test-browser-state "$(winpath "$run/browser.state")" \
  --test-browser-press 1108
# Meanwhile the command line converts the same two entries.
includes=()
for row in 1 3; do includes+=(--include "/$(sed -n "${row}p" "$run/listing.txt" | cut -f 3)"); done
cli_into "$run/included.out" -o "$(winpath "$run/included")" "${includes[@]}" "$(winpath "$input/data.pak")"
wait_for "$run/browser.log" 60 || fail "the browser's conversion did not end"
sleep 0.5
import -window root "$shots/win32-browser.png"
touch "$run/browser.close"
wait_for "$run/browser.code" 30 || fail "the window did not close after the browser's conversion"
[ "$(cat "$run/browser.code")" = 0 ] || fail "exit code $(cat "$run/browser.code") after the browser"
[ ! -s "$run/browser.log" ] || fail "the browser's conversion logged: $(iconv -f CP932 -t UTF-8 "$run/browser.log")"
rows_of "$run/browser.state" >"$run/browser-rows.txt"
[ "$(state "$run/browser.state" rows)" = "$(wc -l <"$run/listing.txt")" ] &&
  cmp -s "$run/listing.txt" "$run/browser-rows.txt" ||
  fail "the browser's list is not the listing: $(diff "$run/listing.txt" "$run/browser-rows.txt" | head)"
[ "$(state "$run/browser.state" checked)" = 2 ] &&
  [ "$(grep -P '^checked\t' "$run/browser.state" | cut -f 4 | xargs)" = "$(sed -n '1p;3p' "$run/listing.txt" | cut -f 3 | xargs)" ] ||
  fail "the keys checked $(grep -P '^checked\t' "$run/browser.state" | cut -f 4 | xargs)"
[ "$(state "$run/browser.state" after | cut -d ' ' -f 2 | xargs)" = "$expected_rows" ] ||
  fail "the keys selected the rows $(state "$run/browser.state" after | cut -d ' ' -f 2 | xargs)"
# After the second Space the third row's picture is shown; at the end the
# WAVE's format, with the play button.
third_kind=$(sed -n 3p "$run/listing.txt" | cut -f 1)
state "$run/browser.state" after | sed -n 5p | grep -qF "space 2 image $third_kind" ||
  fail "the preview of the third row: $(state "$run/browser.state" after | sed -n 5p)"
state "$run/browser.state" preview | grep -q '^sound WAVE .* [0-9]* Hz' && [ "$(state "$run/browser.state" play)" = 1 ] ||
  fail "the WAVE's preview: $(state "$run/browser.state" preview), play button $(state "$run/browser.state" play)"
[ -n "$(find "$browsed" -type f)" ] || fail "the browser's conversion wrote nothing"
diff -r "$run/included" "$browsed" >&2 || fail "the browser's conversion differs from the --include run"

# The browser at 2x (in step 9, while the scale is 2x), opened by --browse
# and narrowed to *.bmp: the list holds what the listing with --include
# '*.bmp' prints. End selects the last row, the 4400 x 4400 bitmap, whose
# pixels the budget of a run over its 2.4 MB would not hold (it is not
# decoded); Ctrl+A in the list checks every entry shown and no other. Down in
# the tree chooses its first folder, bg, whose entries alone the list shows
# then; Space there unchecks them.
browser_at_2x() {
  start_dialog browser-2x --browse "$(winpath "$input/data.pak")" --test-output "$(winpath "$run/browsed-2x")" \
    --test-browser-filter '*.bmp' --test-browser-key end --test-browser-key ctrl+a \
    --test-browser-key tree:down --test-browser-key tree:space \
    --test-browser-state "$(winpath "$run/browser-2x.state")"
  cli_into "$run/listing-bmp.txt" -t --include '*.bmp' "$(winpath "$input/data.pak")"
  cli_into "$run/listing-bg-bmp.txt" -t --include 'bg/*.bmp' "$(winpath "$input/data.pak")"
  wait_for "$run/browser-2x.state" 60 || fail "the browser at 2x did not list the archive"
  sleep 0.5
  import -window root "$shots/win32-browser-2x.png"
  touch "$run/browser-2x.close"
  wait_for "$run/browser-2x.code" 30 || fail "the window did not close after the browser at 2x"
  bmp_rows=$(wc -l <"$run/listing-bmp.txt")
  bg_rows=$(wc -l <"$run/listing-bg-bmp.txt")
  trace=$(state "$run/browser-2x.state" after)
  grep -qx "end $((bmp_rows - 1)) too-large bitmap 4400x4400 1" <<<"$trace" ||
    fail "End in the list narrowed to *.bmp: $(head -n 1 <<<"$trace")"
  rows_of "$run/browser-2x.state" | cmp -s "$run/listing-bg-bmp.txt" - ||
    fail "the folder bg narrowed to *.bmp is not the listing with --include 'bg/*.bmp'"
  read -r all shown < <(state "$run/browser-2x.state" entries)
  [ "$shown" = "$bmp_rows" ] && [ "$shown" -lt "$all" ] &&
    [ "$(state "$run/browser-2x.state" checked)" = "$((shown - bg_rows))" ] &&
    [ "$(rows_of "$run/browser-2x.state" | grep -c .)" = "$bg_rows" ] &&
    ! grep -qP '^checked\t' "$run/browser-2x.state" ||
    fail "Ctrl+A and Space in the tree left $(state "$run/browser-2x.state" checked) of $shown shown entries checked"
}

# 9. The layout at each scale: the window's first look, closed at once. The
# tab order, top to bottom: 変換, 中止, 一時停止, the format group (its
# checked button), the check box, the level list, 参照..., the log, ログ保存,
# ログ消去, 出力先を開く, 再梱包..., 中身を見る.... Both bars and the level list follow their labels.
tab_order=1002,1003,1020,1011/1012/1013,1033,1026,1031,1014,1004,1007,1032,1034,1035
labelled=1000,1001,1026
python3 "$(dirname "$0")/check_layout.py" "$run/layout-96.txt" $tab_order $labelled ||
  fail "the layout at 1x is wrong"
# At the job's end: the status line holds its end text, 参照... is back.
python3 "$(dirname "$0")/check_layout.py" "$run/layout-ended.txt" $tab_order $labelled ||
  fail "the layout at the job's end is wrong"
[ "$(field "$run/layout-ended.txt" 1031 10)" = 1 ] || fail "参照... stays disabled after the job"
for dpi in 144 192; do
  set_dpi $dpi
  touch "$run/layout-$dpi.close"
  start_dialog layout-$dpi --test-layout "$(winpath "$run/layout-$dpi.txt")"
  wait_for "$run/layout-$dpi.code" 30 || fail "the window at $dpi dpi did not close"
  python3 "$(dirname "$0")/check_layout.py" "$run/layout-$dpi.txt" $tab_order $labelled ||
    fail "the layout at $dpi dpi is wrong"
  if [ "$dpi" = 192 ]; then browser_at_2x; fi
done

echo "dialog_under_wine: passed ($((${#samples[@]} / 2)) sample files, $written files written)"
