#!/usr/bin/env bash
# bench/parallel.sh [SCALE]     (default: 0.25)
#
# The worker pool and the output path, each comparison in rounds (see
# bench/method.sh), in one run on one machine:
#   pool     PNG conversion of the corpus's bitmaps per kind at levels 6 and
#            9: tovaconv with one worker per processor against tovaconv -j 1,
#            and against Pillow and ImageMagick run as process pools of the
#            same size over the same bitmap files
#   large    PNG conversion of one 4096x4096 32-bit bitmap at level 6: the
#            pool (the image encoded in row bands) against -j 1
#   small    extraction of 2,000 entries of 4 KiB against tar -x && sync
#            (the durable anchor) and tar -x
#   medium   extraction of 500 entries of 256 KiB, the same
# and the peak RSS of every tool in every case. The report names the flush
# method tovaconv used (tovaconv --version; TOVACONV_FLUSH forces one).
#
# Environment: BUILD_DIR, WORK, ROUNDS (default 3), LEVELS (default "6 9"),
# WORKERS (default: the processors this shell may use), KEEP=1, CASES (default
# "pool large small medium": the cases to run, e.g. CASES="small medium"),
# BASELINE (another tovaconv binary, measured as tovaconv-base beside tovaconv
# in the large, small and medium cases).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source "$root/bench/method.sh"

scale=$(printf '%g' "${1:-0.25}")
BUILD_DIR=${BUILD_DIR:-$root/build-bench}
WORK=${WORK:-$BUILD_DIR/parallel-data}
ROUNDS=${ROUNDS:-3}
LEVELS=${LEVELS:-"6 9"}
WORKERS=${WORKERS:-$(nproc)}
KEEP=${KEEP:-0}
CASES=${CASES:-pool large small medium}
BASELINE=${BASELINE:-}
wanted() { case " $CASES " in *" $1 "*) return 0 ;; esac; return 1; }
PYTHON=/usr/bin/python3
MOGRIFY=/usr/bin/mogrify
OUT=$WORK/out

log "building into $BUILD_DIR"
cmake -S "$root" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVACONV_BUILD_BENCH=ON \
  -DTOVACONV_BUILD_TESTS=OFF -DTOVACONV_BUILD_GUI=OFF >/dev/null
cmake --build "$BUILD_DIR" --target tovaconv make-corpus -j 6 >/dev/null
TOVACONV=$BUILD_DIR/cli/tovaconv
bin=$BUILD_DIR/bench

method_init
started=$(date -u '+%Y-%m-%d %H:%M:%S UTC')
info() { awk -v k="$2" '$1 == k { print $2 }' "$1/corpus.info"; }

corpus=$WORK/corpus-$scale
rm -rf "$corpus"
if wanted pool; then
log "corpus at scale $scale"
"$bin/make-corpus" "$corpus" "$scale" >&2

for kind in pal rgb rgba; do
  bmps=("$corpus/bmp/$kind"/*.bmp)
  per=$(((${#bmps[@]} + WORKERS - 1) / WORKERS))
  im_extra=()
  [ "$kind" = pal ] && im_extra=(-define png:format=png8)
  for level in $LEVELS; do
    compare_begin pool "$scale" "$kind" "$level" "$(info "$corpus" "bitmap_bytes_$kind")"
    compare_tool tovaconv "$TOVACONV" -q -f png -l "$level" -o "$OUT" "$corpus/conv_$kind.pak"
    compare_tool tovaconv-j1 "$TOVACONV" -q -j 1 -f png -l "$level" -o "$OUT" "$corpus/conv_$kind.pak"
    compare_tool pillow-pool bash -c 'f=("$@"); printf "%s\0" "${f[@]:3}" |
      xargs -0 -P "$1" -n "$2" /usr/bin/python3 "'"$root"'/bench/pillow_convert.py" "$3" "'"$OUT"'"' \
      pool "$WORKERS" "$per" "$level" "${bmps[@]}"
    compare_tool imagemagick-pool bash -c 'f=("$@"); printf "%s\0" "${f[@]:3}" |
      xargs -0 -P "$1" -n "$2" '"$MOGRIFY"' -path "'"$OUT"'" -format png -define "png:compression-level=$3" '"${im_extra[*]}"'' \
      pool "$WORKERS" "$per" "$level" "${bmps[@]}"
    # 0.6 x min(workers, images): a pool cannot spread fewer images wider.
    compare_goal -s tovaconv-j1 '>=' "$(awk -v n="$WORKERS" -v m="${#bmps[@]}" \
      'BEGIN { if (m < n) n = m; printf "%.1f", 0.6 * n }')"
    if [ "$kind" != pal ] && [ "$level" = 6 ]; then
      compare_goal pillow-pool '<' 1
      compare_goal imagemagick-pool '<' 1
    fi
    compare_run "$ROUNDS"
  done
done
fi

# One large image: the pool against one worker.
if wanted large; then
big=$WORK/big
rm -rf "$big"
"$bin/make-corpus" --big "$big" >&2
compare_begin large - rgba 6 "$(info "$big" largest)"
compare_tool tovaconv "$TOVACONV" -q -f png -l 6 -o "$OUT" "$big/big.pak"
compare_tool tovaconv-j1 "$TOVACONV" -q -j 1 -f png -l 6 -o "$OUT" "$big/big.pak"
if [ -n "$BASELINE" ]; then compare_tool tovaconv-base "$BASELINE" -q -f png -l 6 -o "$OUT" "$big/big.pak"; fi
compare_goal -s tovaconv-j1 '>=' "$(awk -v n="$WORKERS" 'BEGIN { printf "%.1f", 0.4 * n }')"
compare_run "$ROUNDS"
[ "$KEEP" = 1 ] || rm -rf "$big"
fi

# Archives of many equal files and the same files as a tar archive.
files_case() {
  local name=$1 count=$2 size=$3 goal=$4 dir=$WORK/files-$1
  rm -rf "$dir"
  mkdir -p "$dir"
  "$PYTHON" - "$dir" "$count" "$size" <<'PY'
import hashlib, io, os, struct, sys, tarfile
out, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
members = []
for i in range(count):
    seed = hashlib.sha256(b"%d" % i).digest()
    data = (seed * (size // len(seed) + 1))[:size]
    members.append((b"f%05d.dat" % i, data))
offset = 12 + 40 * count
index = b""
for name, data in members:
    index += bytes(~b & 0xFF for b in name.ljust(32, b"\0")) + struct.pack("<II", len(data), offset)
    offset += len(data)
with open(os.path.join(out, "files.pak"), "wb") as f:
    f.write(b"FilePack" + struct.pack("<I", count) + index + b"".join(d for _, d in members))
with tarfile.open(os.path.join(out, "files.tar"), "w", format=tarfile.GNU_FORMAT) as tar:
    for name, data in members:
        info = tarfile.TarInfo(name.decode())
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
PY
  compare_begin "$name" - all - "$((count * size))"
  compare_tool tovaconv "$TOVACONV" -q -o "$OUT" "$dir/files.pak"
  if [ -n "$BASELINE" ]; then compare_tool tovaconv-base "$BASELINE" -q -o "$OUT" "$dir/files.pak"; fi
  compare_tool tar-x-sync bash -c 'tar -xf "$1" -C "$2" && sync' tar "$dir/files.tar" "$OUT"
  compare_tool tar-x tar -xf "$dir/files.tar" -C "$OUT"
  compare_goal tar-x-sync '<=' "$goal"
  compare_run "$ROUNDS"
  [ "$KEEP" = 1 ] || rm -rf "$dir"
}
if wanted small; then files_case small 2000 4096 2; fi
if wanted medium; then files_case medium 500 262144 1.2; fi
[ "$KEEP" = 1 ] || rm -rf "$corpus"

{
  echo "Run of $started: \`bench/parallel.sh $scale\` (ROUNDS=$ROUNDS LEVELS=\"$LEVELS\" WORKERS=$WORKERS)"
  echo
  echo "Flushes issued by tovaconv through: $("$TOVACONV" --version | sed -n 's/^flushes: //p')"
  echo
  describe_machine
  echo
  "$PYTHON" "$root/bench/report.py" "$WORK"
  echo
  echo "Peak RSS (largest of the rounds, MiB):"
  echo
  echo "| case | kind | L | tool | peak RSS |"
  echo "|---|---|---|---|---|"
  awk -F'\t' '{ k = $1 "|" $4 "|" $5 "|" $3; if ($8 > m[k]) m[k] = $8 }
    END { for (k in m) { split(k, p, "|"); printf "| %s | %s | %s | %s | %.1f |\n", p[1], p[2], p[3], p[4], m[k] / 1024 } }' \
    "$WORK/results.tsv" | sort
} >"$WORK/report.md"
cat "$WORK/report.md"
