#!/usr/bin/env bash
# Installs what is missing, builds, writes the sample game files and converts
# them with tovaconv into out/converted, then shows the output tree and the log.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
rm -rf out && mkdir -p out/samples out/converted
build/samples/make-samples out/samples
echo "== converting: $(cd out/samples && ls | tr '\n' ' ')"
set +e
build/cli/tovaconv -q -f png -o out/converted out/samples/* 2> out/log.txt
status=$?
set -e
echo "== log (out/log.txt)"
if [ -s out/log.txt ]; then cat out/log.txt; else echo "(empty: every file and entry was converted)"; fi
echo "== output tree (out/converted)"
(cd out/converted && find . -mindepth 1 | sort)
echo "== tovaconv exited with status $status (0: nothing logged, 1: lines were logged)"
