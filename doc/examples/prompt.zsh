# The number of commits vaskelo lists, in front of the zsh prompt: "↑3" for
# three, nothing when there are none (or outside a repository, or when
# vaskelo fails), "↑100+" when there are more than it counts.
#
# Source it from ~/.zshrc:   . /usr/share/doc/vaskelo/examples/prompt.zsh
# VASKELO_PROMPT_LIMIT sets how many commits it counts at most (100).

_vaskelo_prompt_update() {
    local last=$? limit=${VASKELO_PROMPT_LIMIT:-100} esc=$'\e' count
    # Warnings and errors come on standard output too, and a title may span
    # lines: only lines that start as a listing line count. Colour is turned
    # off, and stripped should something force it anyway. head ends the run
    # once one line more than the limit has come.
    count=$(CLICOLOR_FORCE=0 NO_COLOR=1 vaskelo 2>/dev/null |
        sed "s/${esc}\\[[0-9;]*m//g" |
        LC_ALL=C grep -a -E '^[0-9a-f]{9} ' |
        head -n "$((limit + 1))" | wc -l)
    if (( count > limit )); then
        _vaskelo_ahead="↑${limit}+ "
    elif (( count > 0 )); then
        _vaskelo_ahead="↑${count} "
    else
        _vaskelo_ahead=
    fi
    # What runs after this, and the prompt, still see the last command's status.
    return $last
}

autoload -Uz add-zsh-hook
add-zsh-hook precmd _vaskelo_prompt_update
setopt prompt_subst
PROMPT='${_vaskelo_ahead}'"$PROMPT"
