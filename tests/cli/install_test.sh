#!/usr/bin/env bash
# cmake --install puts the program, its man page and its bash completion in
# place; the page renders, the completion loads and offers the options.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --component Unspecified >/dev/null
test -x "$prefix/bin/tovaconv"
page=$(find "$prefix" -path '*man1/tovaconv.1' | head -n 1)
test -n "$page"
# groff warns about every mistake of the page's markup.
groff -man -Tutf8 -ww -z "$page" 2>&1 | { ! grep .; }
completion="$prefix/share/bash-completion/completions/tovaconv"
bash -c 'shopt -s extglob; source "$1"; complete -p tovaconv | grep -q _tovaconv
  COMP_WORDS=(tovaconv --inc); COMP_CWORD=1; _tovaconv; [[ " ${COMPREPLY[*]} " == *" --include "* ]]
  COMP_WORDS=(tovaconv -f p); COMP_CWORD=2; _tovaconv; [[ "${COMPREPLY[*]}" == "png png-alpha" ]]' \
  _ "$completion"
# Every option of the help has its place in the page and the completion.
for option in $("$prefix/bin/tovaconv" --help | grep -o -- '--[a-z0-9-]*' | sort -u); do
  grep -q -- "${option//-/\\\\-}" "$page" || { echo "man page lacks $option"; exit 1; }
  grep -q -- "$option" "$completion" || { echo "completion lacks $option"; exit 1; }
done
echo ok
