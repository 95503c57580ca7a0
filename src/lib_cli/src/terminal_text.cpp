#include "lib_cli/terminal_text.hpp"

#include "lib_cli/styling.hpp"
#include "lib_cli/utf8.hpp"

#include <array>
#include <cstdint>

namespace lib_cli {
namespace {

constexpr std::string_view k_hex_digits = "0123456789abcdef";

// \u{..} with the digits of the code point, no leading zeros. Escapes are
// built on the stack and appended whole: a hostile title may hold little else.
void append_code_point_escape(std::string& out, char32_t code_point)
{
    std::array<char, 10> escape = {'\\', 'u', '{'}; // a code point has at most six hex digits
    std::size_t size = 3;
    int shift = 20;
    while (shift > 0 && (code_point >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) escape[size++] = k_hex_digits[(code_point >> shift) & 0xF];
    escape[size++] = '}';
    out.append(escape.data(), size);
}

void append_byte_escape(std::string& out, std::uint8_t byte)
{
    const std::array<char, 4> escape = {'\\', 'x', k_hex_digits[byte >> 4],
                                        k_hex_digits[byte & 0xF]};
    out.append(escape.data(), escape.size());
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

} // namespace

void append_terminal_text(std::string& out, std::string_view text)
{
    out.reserve(out.size() + text.size());
    // Runs of characters that stay are copied whole; `kept` is where the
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
        out.append(text.substr(kept, pos - kept));
        if (step.valid) {
            append_code_point_escape(out, step.code_point);
        } else {
            for (std::size_t i = 0; i < step.length; ++i)
                append_byte_escape(out, static_cast<std::uint8_t>(text[pos + i]));
        }
        pos += step.length;
        kept = pos;
    }
    out.append(text.substr(kept));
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
