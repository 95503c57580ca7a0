// Text from outside the program (a repository, the file system, the
// environment) on its way to a terminal. A terminal acts on control
// characters: a commit title or a file name could otherwise set the
// clipboard or the window title, move the cursor over earlier output, or
// reorder a line with bidirectional overrides. Here such characters become
// visible escapes; lines to pipes and files keep their bytes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace lib_cli {

// Appends `text` to `out` so that a terminal shows it and acts on nothing in
// it: each of the code points U+0000..U+001F (but LF, TAB, and a CR directly
// before an LF), U+007F..U+009F, the directional marks U+061C, U+200E and
// U+200F, U+202A..U+202E and U+2066..U+2069 becomes \u{<lowercase hex>}, and
// each byte that is not part of well-formed UTF-8 becomes \x<two lowercase
// hex digits>. Everything else is kept, the backslash included.
void append_terminal_text(std::string& out, std::string_view text);

// Receives rendered text piece by piece.
using TextSink = std::function<void(std::string_view piece)>;

// Hands `text`, rendered as append_terminal_text() renders it, to `sink` in
// pieces: the runs of characters that stay, as views into `text`, and each
// escape on its own. Nothing of the text is copied, however long it is.
void render_terminal_text(std::string_view text, const TextSink& sink);

// Hands `text` to `sink` as append_untrusted_text() would append it: through
// render_terminal_text() on a terminal, as one piece otherwise.
void write_untrusted_text(std::string_view text, const TextSink& sink);

// Appends `text` to a line for standard output: through append_terminal_text
// when standard output is a terminal (stdout_is_terminal()), as it is
// otherwise.
void append_untrusted_text(std::string& out, std::string_view text);

} // namespace lib_cli
