// The title of a commit message, which goes to the terminal, and the
// rendering that any text from outside gets there.
#include "commit_title.hpp"
#include "lib_cli/terminal_text.hpp"
#include "lib_cli/utf8.hpp"
#include "targets.hpp"

namespace vaskelo_fuzz {
namespace {

// A terminal acts on none of the code points of `shown`: the only controls
// left are the line feed, the tab and a carriage return before a line feed.
bool is_inert(std::string_view shown)
{
    const std::u32string code_points = lib_cli::decode_utf8(shown);
    for (std::size_t i = 0; i < code_points.size(); ++i) {
        const char32_t c = code_points[i];
        const bool kept_break =
            c == U'\n' || c == U'\t' ||
            (c == U'\r' && i + 1 < code_points.size() && code_points[i + 1] == U'\n');
        if (c < 0x20 && !kept_break) return false;
        if (c >= 0x7F && c <= 0x9F) return false;
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return false;
    }
    return true;
}

} // namespace

void fuzz_commit_title(Input input)
{
    const std::string title = vaskelo::commit_title(as_text(input));
    check(lib_cli::is_valid_utf8(title), "a title must be valid UTF-8");
    check(title.size() <= 3 * input.size(), "a title cannot grow past one U+FFFD per byte");

    // The raw bytes too, so that the escapes of ill-formed bytes are reached.
    for (const std::string_view text : {std::string_view(title), as_text(input)}) {
        std::string shown;
        lib_cli::append_terminal_text(shown, text);
        check(lib_cli::is_valid_utf8(shown), "text shown on a terminal must be valid UTF-8");
        check(is_inert(shown), "text shown on a terminal must hold no control character");
        // The longest escape, \u{..} of a C0 control, takes six bytes for one.
        check(shown.size() <= 6 * text.size(), "an escape takes at most six bytes per byte");
    }
}

} // namespace vaskelo_fuzz
