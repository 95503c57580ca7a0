# bash completion for vaskelo: it takes no operands, and its options end the
# run, so only the first word is completed, with the options the help lists.
_vaskelo() {
    COMPREPLY=()
    [ "$COMP_CWORD" -eq 1 ] || return 0
    local cur=${COMP_WORDS[COMP_CWORD]}
    mapfile -t COMPREPLY < <(compgen -W '-h --help -V --version' -- "$cur")
}
complete -F _vaskelo vaskelo
