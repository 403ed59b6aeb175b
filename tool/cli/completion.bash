# Bash completion for qdx: its commands, each command's options, and files.
# The commands and options come from qdx's own help, so they follow the
# program that is installed.
_qdx() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local qdx=${COMP_WORDS[0]/#\~/$HOME}
  local words
  COMPREPLY=()
  if [ "$COMP_CWORD" -eq 1 ]; then
    words=$("$qdx" --help 2>/dev/null | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p')
    COMPREPLY=($(compgen -W "$words --help --version" -- "$cur"))
    return
  fi
  case $prev in
    --as) COMPREPLY=($(compgen -W "rgb rgba grey grey-alpha cmyk" -- "$cur")); return ;;
    --depth) COMPREPLY=($(compgen -W "24 32" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "png jpg tif ppm pgm pam pnm" -- "$cur")); return ;;
    -o | --output) COMPREPLY=($(compgen -d -- "$cur")); return ;;
  esac
  if [[ $cur == -* ]]; then
    words=$("$qdx" "${COMP_WORDS[1]}" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u)
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _qdx qdx
