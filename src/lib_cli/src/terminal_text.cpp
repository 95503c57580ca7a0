#include "lib_cli/terminal_text.hpp"

#include "lib_cli/styling.hpp"
#include "lib_cli/utf8.hpp"

#include <array>
#include <cstdint>

namespace lib_cli {
namespace {

constexpr std::string_view k_hex_digits = "0123456789abcdef";

// An escape, built on the stack: a hostile title may hold little else.
struct Escape {
    std::array<char, 12> text{};
    std::size_t size = 0;

    std::string_view view() const { return {text.data(), size}; }
};

// \u{..} with the digits of the code point, no leading zeros.
Escape code_point_escape(char32_t code_point)
{
    Escape escape{{'\\', 'u', '{'}, 3}; // a code point has at most six hex digits
    int shift = 20;
    while (shift > 0 && (code_point >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4)
        escape.text[escape.size++] = k_hex_digits[(code_point >> shift) & 0xF];
    escape.text[escape.size++] = '}';
    return escape;
}

Escape byte_escape(std::uint8_t byte)
{
    return Escape{{'\\', 'x', k_hex_digits[byte >> 4], k_hex_digits[byte & 0xF]}, 4};
}

// The characters a terminal acts on rather than shows, but for the ones a
// title keeps (LF, TAB, and CR before LF; the caller decides those).
bool is_terminal_control(char32_t code_point)
{
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F) ||
           code_point == 0x061C || code_point == 0x200E || code_point == 0x200F ||
           (code_point >= 0x202A && code_point <= 0x202E) ||
           (code_point >= 0x2066 && code_point <= 0x2069);
}

bool is_kept_break(std::string_view text, std::size_t pos)
{
    const char byte = text[pos];
    if (byte == '\n' || byte == '\t') return true;
    return byte == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n';
}

// The one scan both ways of rendering share: `run(piece)` for each run of
// `text` that stays, `escape(escape)` for each escape between them.
template <class Run, class EscapeSink>
void scan_terminal_text(std::string_view text, Run&& run, EscapeSink&& escape)
{
    // Runs of characters that stay are handed on whole; `kept` is where the
    // current run starts.
    std::size_t kept = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[pos]);
        if (byte >= 0x20 && byte < 0x7F) { // printable ASCII, the common case
            ++pos;
            continue;
        }
        if (byte < 0x80 && is_kept_break(text, pos)) {
            ++pos;
            continue;
        }
        const Utf8Step step = decode_utf8_step(text, pos);
        if (step.valid && !is_terminal_control(step.code_point)) {
            pos += step.length;
            continue;
        }
        if (pos > kept) run(text.substr(kept, pos - kept));
        if (step.valid) {
            escape(code_point_escape(step.code_point));
        } else {
            for (std::size_t i = 0; i < step.length; ++i)
                escape(byte_escape(static_cast<std::uint8_t>(text[pos + i])));
        }
        pos += step.length;
        kept = pos;
    }
    if (kept < text.size()) run(text.substr(kept));
}

} // namespace

void append_terminal_text(std::string& out, std::string_view text)
{
    out.reserve(out.size() + text.size());
    scan_terminal_text(
        text, [&](std::string_view piece) { out += piece; },
        [&](const Escape& escape) { out += escape.view(); });
}

void render_terminal_text(std::string_view text, const TextSink& sink)
{
    scan_terminal_text(text, sink, [&](const Escape& escape) { sink(escape.view()); });
}

void write_untrusted_text(std::string_view text, const TextSink& sink)
{
    if (stdout_is_terminal()) {
        render_terminal_text(text, sink);
    } else {
        sink(text);
    }
}

void append_untrusted_text(std::string& out, std::string_view text)
{
    if (stdout_is_terminal()) {
        append_terminal_text(out, text);
    } else {
        out += text;
    }
}

} // namespace lib_cli
