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
# Plain bash (no extglob): names with spaces, extensions in any case, values
# after a group (-ql) and after --format=.
names=$(mktemp -d)
trap 'rm -rf "$prefix" "$names"' EXIT
mkdir "$names/my dir" && touch "$names/Data.Pak" "$names/a b.pga" "$names/x.txt"
(cd "$names" && bash -c 'set -e; shopt -u extglob; source "$1"; complete -p tovaconv | grep -q _tovaconv
  t() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tovaconv; printf "%s|" "${COMPREPLY[@]}"; }
  [[ $(t tovaconv --inc) == "--include|" ]]
  [[ $(t tovaconv -f p) == "png|png-alpha|" ]]
  [[ $(t tovaconv -ql 7) == "7|" ]]
  [[ $(t tovaconv --format = p) == "png|png-alpha|" ]]
  [[ $(t tovaconv --format=p) == "--format=png|--format=png-alpha|" ]]
  [[ $(t tovaconv --lev 3) == "3|" ]]
  [[ $(t tovaconv "") == *"Data.Pak|"* && $(t tovaconv "") == *"a b.pga|"* ]]
  [[ $(t tovaconv "") != *x.txt* && $(t tovaconv my) == "my dir|" ]]' \
  _ "$completion")
# Every option of the help has its place in the page and the completion.
for option in $("$prefix/bin/tovaconv" --help | grep -o -- '--[a-z0-9-]*' | sort -u); do
  grep -q -- "${option//-/\\\\-}" "$page" || { echo "man page lacks $option"; exit 1; }
  grep -q -- "$option" "$completion" || { echo "completion lacks $option"; exit 1; }
done
echo ok
