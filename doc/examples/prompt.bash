# The number of commits vaskelo lists, in front of the bash prompt: "↑3" for
# three, nothing when there are none (or outside a repository, or when
# vaskelo fails), "↑100+" when there are more than it counts.
#
# Source it from ~/.bashrc:   . /usr/share/doc/vaskelo/examples/prompt.bash
# VASKELO_PROMPT_LIMIT sets how many commits it counts at most (100).

__vaskelo_prompt_update() {
    local status=$? limit=${VASKELO_PROMPT_LIMIT:-100} esc=$'\e' count
    # Warnings and errors come on standard output too, and a title may span
    # lines: only lines that start as a listing line count. Colour is turned
    # off, and stripped should something force it anyway. head ends the run
    # once one line more than the limit has come.
    count=$(CLICOLOR_FORCE=0 NO_COLOR=1 vaskelo 2>/dev/null |
        sed "s/${esc}\\[[0-9;]*m//g" |
        LC_ALL=C grep -a -E '^[0-9a-f]{9} ' |
        head -n "$((limit + 1))" | wc -l)
    if [ "$count" -gt "$limit" ]; then
        __vaskelo_ahead="↑${limit}+ "
    elif [ "$count" -gt 0 ]; then
        __vaskelo_ahead="↑${count} "
    else
        __vaskelo_ahead=
    fi
    # What runs after this, and the prompt, still see the last command's status.
    return "$status"
}

PROMPT_COMMAND="__vaskelo_prompt_update${PROMPT_COMMAND:+; $PROMPT_COMMAND}"
PS1='${__vaskelo_ahead}'"$PS1"
