#!/usr/bin/env bash
# bench/run.sh [SCALE...]     (default: 0.25 0.5 1)
#
# Builds tovaconv and the benchmark tools (RelWithDebInfo), then for each
# scale writes the corpus and measures, each comparison in rounds (see
# bench/method.sh):
#   extract      tovaconv -f bmp  vs  copy-fsync  vs  tar -x  (and copy-fsync -c,
#                which writes as the converter does: unnamed file, fsync,
#                link under the name, fsync of the directory)
#   archive      tovaconv -f png -l $SCALE_LEVEL on the whole archive (scaling)
#   convert      on the corpus of $CONV_SCALE (default: the first scale), the
#                PNG conversion per image kind and level: tovaconv -f png -l L
#                vs libpng-floor vs Pillow vs ImageMagick (mogrify)
# then both on an archive whose largest entry is a 64 MiB bitmap (big).
#
# Environment:
#   BUILD_DIR    build directory (default: build-bench in the project root)
#   WORK         where corpora and outputs go (default: $BUILD_DIR/bench-data)
#   CASES        the cases to run (default: "extract archive convert big pack")
#   CONV_SCALE   scale whose bitmaps the conversion comparison uses
#   LEVELS       compression levels of the comparison (default: "1 6 9")
#   SCALE_LEVEL  level of the whole-archive PNG case (default: 1)
#   ROUNDS       rounds of each comparison (default: 5)
#   CONV_ROUNDS  rounds of each conversion comparison (default: $ROUNDS)
#   JOBS         tovaconv's worker count (default: 1, so that the comparisons
#                with the one-thread tools measure the cost per file; the
#                worker pool is bench/parallel.sh's)
#   BASELINE     another tovaconv binary, measured as tovaconv-base beside
#                tovaconv in the extract, convert and pack comparisons (a change's
#                cost side by side), with BASELINE_ARGS before its arguments
#   KEEP=1       keep the corpora and outputs (default: removed after use)
#
# Inputs are warm in the page cache (they were just written). Prints the
# report (Markdown) and leaves it in $WORK/report.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source "$root/bench/method.sh"

scales=("$@")
[ ${#scales[@]} -gt 0 ] || scales=(0.25 0.5 1)
BUILD_DIR=${BUILD_DIR:-$root/build-bench}
WORK=${WORK:-$BUILD_DIR/bench-data}
CASES=${CASES:-"extract archive convert big pack"}
CONV_SCALE=$(printf '%g' "${CONV_SCALE:-${scales[0]}}")
LEVELS=${LEVELS:-"1 6 9"}
SCALE_LEVEL=${SCALE_LEVEL:-1}
ROUNDS=${ROUNDS:-5}
CONV_ROUNDS=${CONV_ROUNDS:-$ROUNDS}
JOBS=${JOBS:-1}
BASELINE=${BASELINE:-}
BASELINE_ARGS=${BASELINE_ARGS:-}
KEEP=${KEEP:-0}
PYTHON=/usr/bin/python3          # Debian's, which has Pillow
MOGRIFY=/usr/bin/mogrify
OUT=$WORK/out

log "building into $BUILD_DIR"
cmake -S "$root" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVACONV_BUILD_BENCH=ON \
  -DTOVACONV_BUILD_TESTS=OFF -DTOVACONV_BUILD_GUI=OFF >/dev/null
cmake --build "$BUILD_DIR" --target tovaconv make-corpus copy-fsync libpng-floor -j 6 >/dev/null
TOVACONV=$BUILD_DIR/cli/tovaconv
bin=$BUILD_DIR/bench

method_init
started=$(date -u '+%Y-%m-%d %H:%M:%S UTC')
has_case() { [[ " $CASES " == *" $1 "* ]]; }

# tovaconv and, with BASELINE, the other binary on the same arguments.
tovaconv_tools() {
  compare_tool tovaconv "$TOVACONV" -j "$JOBS" "$@"
  # shellcheck disable=SC2086  # BASELINE_ARGS is a list of words
  if [ -n "$BASELINE" ]; then compare_tool tovaconv-base "$BASELINE" $BASELINE_ARGS "$@"; fi
}

# check_equal_work CORPUS: tovaconv and tar -x must write the same bytes for
# every member that is copied unchanged (all but bitmaps, PGA and CHR), so
# that the extraction case compares equal work. Prints one line.
check_equal_work() {
  local corpus=$1 t=$WORK/check-tovaconv x=$WORK/check-tar same=0 differ=0 name
  rm -rf "$t" "$x"
  mkdir -p "$t" "$x"
  "$TOVACONV" -q -f bmp -o "$t" "$corpus/game.pak" || log "tovaconv logged lines while extracting"
  tar -xf "$corpus/game.tar" -C "$x"
  while read -r name; do
    if cmp -s "$x/$name" "$t/game_pak/$name"; then same=$((same + 1)); else differ=$((differ + 1)); fi
  done < <(cd "$x" && find . -type f ! -name '*.bmp' ! -name '*.pga' ! -name '*.chr' | sed 's|^\./||' | sort)
  echo "Check at scale $(info "$corpus" scale): $same copied members byte-identical between tovaconv and tar -x, $differ different or missing."
  rm -rf "$t" "$x"
}

info() { awk -v k="$2" '$1 == k { print $2 }' "$1/corpus.info"; }

# extract_case CORPUS SCALE
extract_case() {
  local corpus=$1 scale=$2
  compare_begin extract "$scale" all - "$(info "$corpus" bytes)"
  tovaconv_tools -q -f bmp -o "$OUT" "$corpus/game.pak"
  compare_tool copy-fsync "$bin/copy-fsync" "$corpus/game.pak" "$corpus/game.manifest" "$OUT"
  compare_tool tar-x tar -xf "$corpus/game.tar" -C "$OUT"
  compare_tool copy-fsync-claim "$bin/copy-fsync" -c "$corpus/game.pak" "$corpus/game.manifest" "$OUT"
  compare_goal copy-fsync '<=' 1.25
  compare_run "$ROUNDS"
}

# archive_case CORPUS SCALE: the whole archive to PNG, for the scaling table.
archive_case() {
  local corpus=$1 scale=$2
  compare_begin archive "$scale" all "$SCALE_LEVEL" "$(info "$corpus" bytes)"
  compare_tool tovaconv "$TOVACONV" -j "$JOBS" -q -f png -l "$SCALE_LEVEL" -o "$OUT" "$corpus/game.pak"
  compare_run "$ROUNDS"
}

# convert_case CORPUS SCALE: each kind of bitmap at each level, against the
# bare libpng loop, Pillow and ImageMagick.
convert_case() {
  local corpus=$1 scale=$2 kind level bmps im_extra
  for kind in pal rgb rgba; do
    bmps=("$corpus/bmp/$kind"/*.bmp)
    im_extra=()
    [ "$kind" = pal ] && im_extra=(-define png:format=png8)  # keep the palette
    for level in $LEVELS; do
      compare_begin convert "$scale" "$kind" "$level" "$(info "$corpus" "bitmap_bytes_$kind")"
      tovaconv_tools -q -f png -l "$level" -o "$OUT" "$corpus/conv_$kind.pak"
      compare_tool libpng-floor "$bin/libpng-floor" -l "$level" -s "$OUT" "${bmps[@]}"
      compare_tool pillow "$PYTHON" "$root/bench/pillow_convert.py" "$level" "$OUT" "${bmps[@]}"
      compare_tool imagemagick "$MOGRIFY" -path "$OUT" -format png -define "png:compression-level=$level" \
        "${im_extra[@]}" "${bmps[@]}"
      compare_goal libpng-floor '<=' 1.10
      if [ "$kind" != pal ]; then
        compare_goal pillow '<' 1
        compare_goal imagemagick '<' 1
      fi
      compare_run "$CONV_ROUNDS"
    done
  done
}

# pack_case CORPUS SCALE: repacking the converted tree of the whole archive
# with the archive as the template, against tar -c of the same tree, for a
# tree of BMP files and one of PNG files (level 1). Each tree comes from one
# conversion outside the timing, and the repacked file must equal the
# archive. The goal is set on tar -c; tar -c with a flush of its archive
# shows the part that durability takes.
pack_case() {
  local corpus=$1 scale=$2 tree=$WORK/pack-tree-$scale format
  for format in bmp png; do
    rm -rf "$tree"
    mkdir -p "$tree"
    "$TOVACONV" -q -f "$format" -l 1 -o "$tree" "$corpus/game.pak" ||
      log "tovaconv logged lines while converting for pack"
    rm -f "$WORK/pack-check.pak"
    "$TOVACONV" pack -f "$format" "$corpus/game.pak" "$tree/game_pak" -o "$WORK/pack-check.pak" ||
      log "pack logged lines"
    if cmp -s "$WORK/pack-check.pak" "$corpus/game.pak"; then
      log "pack of the $format tree at scale $scale: the repacked archive equals the template"
    else
      log "pack of the $format tree at scale $scale: the repacked archive DIFFERS from the template"
    fi
    rm -f "$WORK/pack-check.pak"
    compare_begin pack "$scale" "$format" - "$(info "$corpus" bytes)"
    compare_tool tovaconv "$TOVACONV" pack -f "$format" "$corpus/game.pak" "$tree/game_pak" -o "$OUT/new.pak"
    if [ -n "$BASELINE" ]; then
      compare_tool tovaconv-base "$BASELINE" pack -f "$format" "$corpus/game.pak" "$tree/game_pak" -o "$OUT/new.pak"
    fi
    compare_tool tar-c tar -cf "$OUT/tree.tar" -C "$tree" game_pak
    compare_tool tar-c-sync sh -c 'tar -cf "$1" -C "$2" game_pak && sync "$1"' sh "$OUT/tree.tar" "$tree"
    compare_goal tar-c '<=' 2
    compare_run "$ROUNDS"
  done
  [ "$KEEP" = 1 ] || rm -rf "$tree"
}

# big_case: memory follows the largest entry, on an archive with one 64 MiB
# bitmap.
big_case() {
  local big=$WORK/corpus-big
  rm -rf "$big"
  log "archive with one 4096x4096 32-bit bitmap"
  "$bin/make-corpus" --big "$big"
  cp "$big/corpus.info" "$WORK/corpus-big.info"
  compare_begin big big all - "$(info "$big" bytes)"
  compare_tool tovaconv "$TOVACONV" -j "$JOBS" -q -f bmp -o "$OUT" "$big/big.pak"
  compare_run "$ROUNDS"
  compare_begin big big all "$SCALE_LEVEL" "$(info "$big" bytes)"
  compare_tool tovaconv "$TOVACONV" -j "$JOBS" -q -f png -l "$SCALE_LEVEL" -o "$OUT" "$big/big.pak"
  compare_run "$ROUNDS"
  [ "$KEEP" = 1 ] || rm -rf "$big"
}

checked=
for scale in "${scales[@]}"; do
  scale=$(printf '%g' "$scale")
  corpus=$WORK/corpus-$scale
  rm -rf "$corpus"
  log "corpus at scale $scale"
  "$bin/make-corpus" "$corpus" "$scale" >&2
  cp "$corpus/corpus.info" "$WORK/corpus-$scale.info"
  if has_case extract; then
    [ -n "$checked" ] || checked=$(check_equal_work "$corpus")
    extract_case "$corpus" "$scale"
  fi
  if has_case archive; then archive_case "$corpus" "$scale"; fi
  if has_case convert && [ "$scale" = "$CONV_SCALE" ]; then convert_case "$corpus" "$scale"; fi
  if has_case pack; then pack_case "$corpus" "$scale"; fi
  [ "$KEEP" = 1 ] || rm -rf "$corpus"
done
if has_case big; then big_case; fi

{
  echo "Run of $started: \`bench/run.sh ${scales[*]}\` (CASES=\"$CASES\" CONV_SCALE=$CONV_SCALE LEVELS=\"$LEVELS\"" \
    "SCALE_LEVEL=$SCALE_LEVEL ROUNDS=$ROUNDS CONV_ROUNDS=$CONV_ROUNDS JOBS=$JOBS${BASELINE:+ BASELINE=$BASELINE})"
  echo
  describe_machine
  echo
  if [ -n "$checked" ]; then echo "$checked"; echo; fi
  "$PYTHON" "$root/bench/report.py" "$WORK"
} >"$WORK/report.md"
cat "$WORK/report.md"
