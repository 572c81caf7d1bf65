# bash completion for tovaconv
_tovaconv() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -f|--format)
      COMPREPLY=($(compgen -W "bmp png png-alpha" -- "$cur"))
      return ;;
    -l|--level)
      COMPREPLY=($(compgen -W "0 1 2 3 4 5 6 7 8 9" -- "$cur"))
      return ;;
    -o|--output)
      COMPREPLY=($(compgen -d -- "$cur"))
      return ;;
    --log|--log-utf8)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --pga-key|--include|--exclude|-j|--jobs)
      return ;;
    --pak-version)
      COMPREPLY=($(compgen -W "1 2" -- "$cur"))
      return ;;
  esac
  # The pack sub-command: a template, its converted folder and the new file.
  if [[ ${COMP_WORDS[1]} == pack && $COMP_CWORD -gt 1 ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "-o --output -f --format --raw --pga-key --include --exclude --add
        --new --pak-version -h --help" -- "$cur"))
    else
      COMPREPLY=($(compgen -f -- "$cur"))
    fi
    return
  fi
  if [[ $COMP_CWORD -eq 1 && $cur == p* ]]; then
    COMPREPLY=($(compgen -W "pack" -- "$cur") $(compgen -f -X '!*.@(pak|PAK|pga|PGA|chr|CHR)' -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "-f --format -l --level -j --jobs -o --output --pga-key -t --list --json
      --raw --include --exclude --log --log-utf8 -v --verbose -q --quiet -h --help --version" \
      -- "$cur"))
    return
  fi
  # Game files and the folders that hold them.
  COMPREPLY=($(compgen -f -X '!*.@(pak|PAK|pga|PGA|chr|CHR)' -- "$cur") $(compgen -d -- "$cur"))
}
complete -o filenames -F _tovaconv tovaconv
