#!/usr/bin/env bash
# Installs what is missing, builds, writes the sample game files and converts
# them with tovaconv into out/, then shows the output tree and the log.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
rm -rf out && mkdir -p out/samples out/converted
if [ -x build/samples/make-samples ]; then
  build/samples/make-samples out/samples
else
  echo "(no sample writer yet: converting this script as the only input)"
  cp scripts/run-samples.sh out/samples/
fi
echo "== converting: $(ls out/samples | tr '\n' ' ')"
status=0
build/cli/tovaconv -f png -o out/converted out/samples/* 2>&1 | tee out/log.txt || status=$?
echo "== output tree (out/converted)"
find out/converted | sort
echo "== tovaconv exited with status ${PIPESTATUS[0]:-$status}"
