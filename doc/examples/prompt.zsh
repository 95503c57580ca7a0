# The number of commits vaskelo lists, for the zsh prompt: "↑3" for three,
# nothing when there are none (or outside a repository, or when vaskelo
# fails), "↑100+" when there are more than it counts.
#
# Source it from ~/.zshrc:   . /usr/share/doc/vaskelo/examples/prompt.zsh
# By default the count is put in front of the prompt, whatever PROMPT is by
# then. To place it yourself, set VASKELO_PROMPT_NO_HOOK=1 before sourcing and
# call the function in PROMPT, as with git's __git_ps1:
#     setopt PROMPT_SUBST
#     PROMPT='%~$(__vaskelo_ps1 " %s")%# '
# VASKELO_PROMPT_LIMIT sets how many commits it counts at most (100).

# Prints the count through the printf format $1 ("%s" by default), or
# nothing when there is nothing to show.
__vaskelo_ps1() {
    local last=$? format=${1:-%s} limit=${VASKELO_PROMPT_LIMIT:-100} esc=$'\e' count
    # Warnings and errors come on standard output too, and a title may span
    # lines: only lines that start as a listing line count. Colour is turned
    # off, and stripped should something force it anyway. head ends the run
    # once one line more than the limit has come.
    count=$(CLICOLOR_FORCE=0 NO_COLOR=1 vaskelo 2>/dev/null |
        sed "s/${esc}\\[[0-9;]*m//g" |
        LC_ALL=C grep -a -E '^[0-9a-f]{9} ' |
        head -n "$((limit + 1))" | wc -l)
    if (( count > limit )); then
        printf -- "$format" "↑${limit}+"
    elif (( count > 0 )); then
        printf -- "$format" "↑${count}"
    fi
    return $last
}

# Puts the count in front of PROMPT at each prompt. The segment put there last
# time is taken off first, so a PROMPT assigned since (by a theme, or later in
# ~/.zshrc) gets the count as well, and the same PROMPT never gets it twice.
__vaskelo_prompt_hook() {
    local last=$?
    if [[ -n ${__vaskelo_ps1_added-} && $PROMPT == "$__vaskelo_ps1_added"* ]]; then
        PROMPT=${PROMPT#"$__vaskelo_ps1_added"}
    fi
    __vaskelo_ps1_added=$(__vaskelo_ps1 '%s ')
    PROMPT=$__vaskelo_ps1_added$PROMPT
    # The hooks after this, and the prompt, still see the last command's status.
    return $last
}

# add-zsh-hook adds a function once however often this file is sourced.
if [[ -z ${VASKELO_PROMPT_NO_HOOK-} ]]; then
    autoload -Uz add-zsh-hook
    add-zsh-hook precmd __vaskelo_prompt_hook
fi
