# bash completion for pq640-collect, pq640-admin and pq640-sim, read from the
# programs' own --help: subcommands first, then the options of the one given.
_pq640_complete() {
  local current=${COMP_WORDS[COMP_CWORD]} program=${COMP_WORDS[0]} subcommand="" word help
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    [[ $word != -* ]] && { subcommand=$word; break; }
  done
  help=$("$program" ${subcommand:+"$subcommand"} --help 2>/dev/null) || return 0
  local words
  if [[ -z $subcommand && $current != -* ]]; then
    # CLI11 lists subcommands under "SUBCOMMANDS:", one per line, indented.
    words=$(sed -n '/^SUBCOMMANDS:/,/^$/p' <<<"$help" | awk 'NR > 1 && NF {print $1}')
  else
    words=$(grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' <<<"$help" | tr -d ' ,' | sort -u)
  fi
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$current")
}
complete -o default -F _pq640_complete pq640-collect pq640-admin pq640-sim
