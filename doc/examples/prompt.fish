# The number of commits vaskelo lists, in front of the fish prompt: "↑3" for
# three, nothing when there are none (or outside a repository, or when
# vaskelo fails), "↑100+" when there are more than it counts.
#
# Source it from ~/.config/fish/config.fish:
#     source /usr/share/doc/vaskelo/examples/prompt.fish
# VASKELO_PROMPT_LIMIT sets how many commits it counts at most (100).

function _vaskelo_ahead
    set -l limit 100
    set -q VASKELO_PROMPT_LIMIT; and set limit $VASKELO_PROMPT_LIMIT
    # Warnings and errors come on standard output too, and a title may span
    # lines: only lines that start as a listing line count. Colour is turned
    # off, and stripped should something force it anyway. head ends the run
    # once one line more than the limit has come.
    set -l count (CLICOLOR_FORCE=0 NO_COLOR=1 vaskelo 2>/dev/null |
        sed "s/"\e"\\[[0-9;]*m//g" |
        LC_ALL=C grep -a -E '^[0-9a-f]{9} ' |
        head -n (math $limit + 1) | wc -l)
    if test "$count" -gt "$limit"
        printf '↑%s+ ' $limit
    else if test "$count" -gt 0
        printf '↑%s ' $count
    end
end

# The prompt in place (fish's own, or the one config.fish defined) is kept
# and drawn after the count.
functions -q fish_prompt
functions -c fish_prompt _vaskelo_previous_prompt
function _vaskelo_return
    return $argv[1]
end
function fish_prompt
    set -l last_status $status
    _vaskelo_ahead
    # The prompt kept may show the last command's status.
    _vaskelo_return $last_status
    _vaskelo_previous_prompt
end
