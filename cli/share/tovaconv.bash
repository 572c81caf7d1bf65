# bash completion for tovaconv (plain bash: no extglob, no bash-completion helpers)

# The long option that a long option or a unique prefix of one stands for.
_tovaconv_long() {
  local option found=
  for option in --format --level --jobs --output --pga-key --list --skip-identical --stdout \
                --json --raw --include --exclude --files-from --null --log --log-utf8 \
                --verbose --quiet --help --version --add --new --pak-version; do
    [[ $option == "$1" ]] && { echo "$option"; return; }
    if [[ $option == "$1"* ]]; then
      [[ -n $found ]] && return
      found=$option
    fi
  done
  echo "$found"
}

# Fills COMPREPLY with the values of `option` (long, short or the last letter
# of a group such as -ql) that begin with `cur`, each after `lead`.
_tovaconv_values() {
  local option=$1 cur=$2 lead=$3 value
  local -a values=()
  [[ $option == --* ]] && option=$(_tovaconv_long "$option")
  [[ $option == -[!-]* ]] && option=-${option: -1}
  case $option in
    -f|--format) values=(bmp png png-alpha) ;;
    -l|--level) values=(0 1 2 3 4 5 6 7 8 9) ;;
    -o|--output) mapfile -t values < <(compgen -d -- "$cur") ;;
    -T|--files-from|--log|--log-utf8) mapfile -t values < <(compgen -f -- "$cur") ;;
    --pak-version) values=(1 2) ;;
    -j|--jobs|--pga-key|--include|--exclude) ;;
    *) return 1 ;;
  esac
  COMPREPLY=()
  for value in "${values[@]}"; do
    [[ $value == "$cur"* ]] && COMPREPLY+=("$lead$value")
  done
  return 0
}

_tovaconv() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} name lower
  COMPREPLY=()
  # --format=p, whether or not '=' breaks words.
  if [[ $cur == --*=* ]]; then
    _tovaconv_values "${cur%%=*}" "${cur#*=}" "${cur%%=*}="
    return
  fi
  if [[ $cur == = && $prev == --* ]]; then
    _tovaconv_values "$prev" "" ""
    return
  fi
  if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    _tovaconv_values "${COMP_WORDS[COMP_CWORD-2]}" "$cur" ""
    return
  fi
  if [[ $prev == -* && $prev != *=* ]] && _tovaconv_values "$prev" "$cur" ""; then
    return
  fi
  # The pack sub-command: a template, its converted folder and the new file.
  if [[ ${COMP_WORDS[1]} == pack && $COMP_CWORD -gt 1 ]]; then
    if [[ $cur == -* ]]; then
      for name in -o --output -f --format --raw --pga-key --include --exclude --add --new \
                  --pak-version -j --jobs -q --quiet -h --help; do
        [[ $name == "$cur"* ]] && COMPREPLY+=("$name")
      done
    else
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return
  fi
  [[ $COMP_CWORD -eq 1 && pack == "$cur"* && -n $cur ]] && COMPREPLY+=(pack)
  if [[ $cur == -* ]]; then
    for name in -f --format -l --level -j --jobs -o --output --pga-key -t --list -k \
                --skip-identical -O --stdout --json --raw --include --exclude -T --files-from \
                -0 --null --log --log-utf8 -v --verbose -q --quiet -h --help --version; do
      [[ $name == "$cur"* ]] && COMPREPLY+=("$name")
    done
    return
  fi
  # Game files, whatever the case of their extension, and the folders that
  # hold them; names may hold spaces.
  while IFS= read -r name; do
    lower=${name,,}
    if [[ -d $name || $lower == *.pak || $lower == *.pga || $lower == *.chr ]]; then
      COMPREPLY+=("$name")
    fi
  done < <(compgen -f -- "$cur")
}
complete -o filenames -F _tovaconv tovaconv
