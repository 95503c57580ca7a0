# The number of commits vaskelo lists, for the fish prompt: "↑3" for three,
# nothing when there are none (or outside a repository, or when vaskelo
# fails), "↑100+" when there are more than it counts.
#
# Source it from ~/.config/fish/config.fish:
#     source /usr/share/doc/vaskelo/examples/prompt.fish
# By default the count is drawn in front of fish_prompt, whichever function
# that is by then: one defined later (by a theme, or later in config.fish) is
# wrapped at the next prompt, or at once by calling vaskelo_prompt_wrap. To
# place it yourself, set VASKELO_PROMPT_NO_HOOK before sourcing and call
# vaskelo_prompt in fish_prompt:
#     printf '%s%s> ' (prompt_pwd) (vaskelo_prompt ' %s')
# VASKELO_PROMPT_LIMIT sets how many commits it counts at most (100).

# Prints the count through the printf format $argv[1] ("%s" by default), or
# nothing when there is nothing to show.
function vaskelo_prompt
    set -l last_status $status
    set -l format %s
    set -q argv[1]; and set format $argv[1]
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
        printf $format "↑$limit+"
    else if test "$count" -gt 0
        printf $format "↑$count"
    end
    _vaskelo_return $last_status
end

function _vaskelo_return
    return $argv[1]
end

# Makes fish_prompt draw the count, then the prompt that was fish_prompt
# (fish's own, or a theme's). Wraps it once: when fish_prompt is the wrapper
# already, nothing changes.
function vaskelo_prompt_wrap
    functions -q fish_prompt; or return 0
    functions fish_prompt | string match -q '*_vaskelo_wrapped_prompt*'; and return 0
    functions -q _vaskelo_wrapped_prompt; and functions -e _vaskelo_wrapped_prompt
    functions -c fish_prompt _vaskelo_wrapped_prompt
    function fish_prompt
        set -l last_status $status
        vaskelo_prompt '%s '
        # The prompt wrapped may show the last command's status.
        _vaskelo_return $last_status
        _vaskelo_wrapped_prompt
    end
end

# Before each prompt: a fish_prompt defined since the last one replaced the
# wrapper, so it is wrapped in turn. Event handlers leave $status as it was.
if not set -q VASKELO_PROMPT_NO_HOOK
    function _vaskelo_prompt_hook --on-event fish_prompt
        vaskelo_prompt_wrap
    end
    vaskelo_prompt_wrap
end
