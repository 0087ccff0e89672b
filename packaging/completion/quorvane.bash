# bash completion for quorvane: the options, a directory after -C, a page count after
# --page and --pages. Uses only complete and compgen, so it needs no other package.
_quorvane() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -C | --directory)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    --page | --pages | --add)
      COMPREPLY=()
      return
      ;;
  esac
  COMPREPLY=($(compgen -W '-l --list --all --json --find --add --page --pages --history --merge -C
    --directory -h --help -V --version' -- "$cur"))
}
complete -F _quorvane quorvane
