#!/usr/bin/env bash
# bench/run.sh [SCALE...]     (default: 0.25 0.5 1)
#
# Builds tovaconv and the benchmark tools (RelWithDebInfo), then for each
# scale writes the corpus and measures, side by side in the same run:
#   extraction   tovaconv -f bmp  vs  copy-fsync  vs  tar -x  (and copy-fsync -p,
#                which adds the converter's free-name probe per file)
#   archive      tovaconv -f png -l $SCALE_LEVEL on the whole archive (scaling)
# then both on an archive whose largest entry is a 64 MiB bitmap (memory),
# and, on the corpus of $CONV_SCALE (default: the first scale), the PNG
# conversion per image kind and level: tovaconv -f png -l L  vs  libpng-floor
# vs  Pillow  vs  ImageMagick (mogrify).
#
# Environment:
#   BUILD_DIR    build directory (default: build-bench in the project root)
#   WORK         where corpora and outputs go (default: $BUILD_DIR/bench-data)
#   CONV_SCALE   scale whose bitmaps the conversion comparison uses
#   LEVELS       compression levels of the comparison (default: "1 6 9")
#   SCALE_LEVEL  level of the whole-archive PNG case (default: 1)
#   REPEAT       runs of each extraction case; the median counts (default: 5)
#   CONV_REPEAT  runs of each conversion and archive case; the fastest counts (default: 3)
#   KEEP=1       keep the corpora and outputs (default: removed after use)
#
# Every case writes into a fresh, empty directory; the disk is synced before
# each case so that one case's dirty pages are not flushed inside another's
# timing. Inputs are warm in the page cache (they were just written).
# Prints the report (Markdown) and leaves it in $WORK/report.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

scales=("$@")
[ ${#scales[@]} -gt 0 ] || scales=(0.25 0.5 1)
BUILD_DIR=${BUILD_DIR:-$root/build-bench}
WORK=${WORK:-$BUILD_DIR/bench-data}
CONV_SCALE=$(printf '%g' "${CONV_SCALE:-${scales[0]}}")
LEVELS=${LEVELS:-"1 6 9"}
SCALE_LEVEL=${SCALE_LEVEL:-1}
REPEAT=${REPEAT:-5}
CONV_REPEAT=${CONV_REPEAT:-3}
KEEP=${KEEP:-0}
PYTHON=/usr/bin/python3          # Debian's, which has Pillow
MOGRIFY=/usr/bin/mogrify

log() { echo "== $*" >&2; }

log "building into $BUILD_DIR"
cmake -S "$root" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVACONV_BUILD_BENCH=ON \
  -DTOVACONV_BUILD_TESTS=OFF -DTOVACONV_BUILD_GUI=OFF >/dev/null
cmake --build "$BUILD_DIR" --target tovaconv make-corpus copy-fsync libpng-floor -j 6 >/dev/null
TOVACONV=$BUILD_DIR/cli/tovaconv
bin=$BUILD_DIR/bench

mkdir -p "$WORK"
results=$WORK/results.tsv
: >"$results"
started=$(date -u '+%Y-%m-%d %H:%M:%S UTC')

# run_once CASE SCALE TOOL KIND LEVEL INPUT_BYTES OUTDIR CMD...
# Times CMD (wall clock) with its peak resident set size, then records the
# bytes and files it wrote under OUTDIR and removes them.
run_once() {
  local case=$1 scale=$2 tool=$3 kind=$4 level=$5 input=$6 out=$7
  shift 7
  rm -rf "$out"
  mkdir -p "$out"
  sync
  local t0 t1 status secs rss bytes files
  t0=$(date +%s%N)
  set +e
  /usr/bin/time -f "%M" -o "$WORK/rss.txt" "$@" >"$WORK/case.log" 2>&1
  status=$?
  set -e
  t1=$(date +%s%N)
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  rss=$(tail -n 1 "$WORK/rss.txt")
  read -r bytes files < <(find "$out" -type f -printf '%s\n' | awk '{ s += $1; n++ } END { print s + 0, n + 0 }')
  if [ "$status" -ne 0 ]; then
    log "$tool ($case $kind L$level, scale $scale) exited with $status; first lines of its output:"
    head -n 5 "$WORK/case.log" >&2
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$case" "$scale" "$tool" "$kind" "$level" \
    "$secs" "$rss" "$input" "$bytes" "$files" "$status" >>"$results"
  log "$(printf '%-10s %-5s %-12s %-5s L%-2s %8ss %7s KB' "$case" "$scale" "$tool" "$kind" "$level" "$secs" "$rss")"
  [ "$KEEP" = 1 ] || rm -rf "$out"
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

for scale in "${scales[@]}"; do
  scale=$(printf '%g' "$scale")
  corpus=$WORK/corpus-$scale
  out=$WORK/out
  rm -rf "$corpus"
  log "corpus at scale $scale"
  "$bin/make-corpus" "$corpus" "$scale" >&2
  cp "$corpus/corpus.info" "$WORK/corpus-$scale.info"
  total=$(info "$corpus" bytes)
  [ -n "${checked:-}" ] || checked=$(check_equal_work "$corpus")

  # The tools take turns, so that a drift of the disk's speed hits all alike.
  for ((i = 0; i < REPEAT; i++)); do
    run_once extract "$scale" tovaconv all - "$total" "$out" "$TOVACONV" -q -f bmp -o "$out" "$corpus/game.pak"
    run_once extract "$scale" copy-fsync all - "$total" "$out" "$bin/copy-fsync" "$corpus/game.pak" "$corpus/game.manifest" "$out"
    run_once extract "$scale" tar-x all - "$total" "$out" tar -xf "$corpus/game.tar" -C "$out"
    run_once extract "$scale" copy-fsync-probe all - "$total" "$out" "$bin/copy-fsync" -p "$corpus/game.pak" "$corpus/game.manifest" "$out"
  done
  for ((i = 0; i < CONV_REPEAT; i++)); do
    run_once archive "$scale" tovaconv all "$SCALE_LEVEL" "$total" "$out" \
      "$TOVACONV" -q -f png -l "$SCALE_LEVEL" -o "$out" "$corpus/game.pak"
  done

  if [ "$scale" = "$CONV_SCALE" ]; then
    for kind in pal rgb rgba; do
      input=$(info "$corpus" "bitmap_bytes_$kind")
      bmps=("$corpus/bmp/$kind"/*.bmp)
      im_extra=()
      [ "$kind" = pal ] && im_extra=(-define png:format=png8)  # keep the palette
      for level in $LEVELS; do
        for ((i = 0; i < CONV_REPEAT; i++)); do
          run_once convert "$scale" tovaconv "$kind" "$level" "$input" "$out" \
            "$TOVACONV" -q -f png -l "$level" -o "$out" "$corpus/conv_$kind.pak"
          run_once convert "$scale" libpng-floor "$kind" "$level" "$input" "$out" \
            "$bin/libpng-floor" -l "$level" -s "$out" "${bmps[@]}"
          run_once convert "$scale" pillow "$kind" "$level" "$input" "$out" \
            "$PYTHON" "$root/bench/pillow_convert.py" "$level" "$out" "${bmps[@]}"
          run_once convert "$scale" imagemagick "$kind" "$level" "$input" "$out" \
            "$MOGRIFY" -path "$out" -format png -define "png:compression-level=$level" "${im_extra[@]}" "${bmps[@]}"
        done
      done
    done
  fi
  [ "$KEEP" = 1 ] || rm -rf "$corpus"
done

# Memory follows the largest entry: an archive with one 64 MiB bitmap.
big=$WORK/corpus-big
rm -rf "$big"
log "archive with one 4096x4096 32-bit bitmap"
"$bin/make-corpus" --big "$big"
cp "$big/corpus.info" "$WORK/corpus-big.info"
total=$(info "$big" bytes)
for ((i = 0; i < CONV_REPEAT; i++)); do
  run_once big big tovaconv all - "$total" "$WORK/out" "$TOVACONV" -q -f bmp -o "$WORK/out" "$big/big.pak"
  run_once big big tovaconv all "$SCALE_LEVEL" "$total" "$WORK/out" \
    "$TOVACONV" -q -f png -l "$SCALE_LEVEL" -o "$WORK/out" "$big/big.pak"
done
[ "$KEEP" = 1 ] || rm -rf "$big"

{
  echo "Run of $started: \`bench/run.sh ${scales[*]}\` (CONV_SCALE=$CONV_SCALE LEVELS=\"$LEVELS\" SCALE_LEVEL=$SCALE_LEVEL)"
  echo
  echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'),"\
    "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) RAM;" \
    "output on $(findmnt -no FSTYPE,SOURCE -T "$WORK" | head -n 1 | tr -s ' ')" \
    "($(df -h --output=size "$WORK" | tail -n 1 | tr -d ' '), lsblk ROTA=$(lsblk -dno ROTA "$(findmnt -no SOURCE -T "$WORK" | head -n 1)" 2>/dev/null | tr -d ' '))"
  echo
  echo "$checked"
  echo
  echo "Median of $REPEAT runs for the extraction cases, fastest of $CONV_REPEAT for the conversion and archive cases;"\
    "the tools of a case take turns."
  echo
  "$PYTHON" "$root/bench/report.py" "$results" "$WORK"
} >"$WORK/report.md"
cat "$WORK/report.md"
