#include "lib_git/quote.hpp"

#include <algorithm>
#include <cstdint>

namespace lib_git {

namespace {

constexpr std::string_view k_hex_digits = "0123456789abcdef";
constexpr std::string_view k_ellipsis = "\u2026";

void append_unicode_escape(std::string& out, std::uint8_t code_point)
{
    out += "\\u{";
    if (code_point >= 0x10) out += k_hex_digits[code_point >> 4];
    out += k_hex_digits[code_point & 0x0f];
    out += '}';
}

void append_byte_escape(std::string& out, std::uint8_t byte)
{
    out += "\\x";
    out += k_hex_digits[byte >> 4];
    out += k_hex_digits[byte & 0x0f];
}

bool is_continuation(std::string_view text, std::size_t pos, std::uint8_t low, std::uint8_t high)
{
    if (pos >= text.size()) return false;
    const auto byte = static_cast<std::uint8_t>(text[pos]);
    return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence that starts at `pos` (from
// the Unicode standard's table of well-formed byte sequences: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when the byte there
// starts none.
std::size_t sequence_length(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (!is_continuation(text, pos + 1, low, high)) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(text, pos + i, 0x80, 0xBF)) return 0;
    }
    return length;
}

void append_ascii(std::string& out, char c)
{
    const auto byte = static_cast<std::uint8_t>(c);
    switch (c) {
    case '\n':
        out += "\\n";
        break;
    case '\r':
        out += "\\r";
        break;
    case '\t':
        out += "\\t";
        break;
    case '"':
        out += "\\\"";
        break;
    case '\\':
        out += "\\\\";
        break;
    default:
        if (byte < 0x20 || byte == 0x7f)
            append_unicode_escape(out, byte);
        else
            out += c;
    }
}

} // namespace

std::string quoted_form(std::string_view text)
{
    const bool cut = text.size() > k_quoted_form_max_bytes;
    std::string out;
    out.reserve(std::min(text.size(), k_quoted_form_max_bytes) + 2 + k_ellipsis.size());
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t length = sequence_length(text, pos);
        const std::size_t taken = length == 0 ? 1 : length; // a stray byte goes alone
        if (pos + taken > k_quoted_form_max_bytes) break;
        const auto lead = static_cast<std::uint8_t>(text[pos]);
        if (length == 1) {
            append_ascii(out, text[pos]);
        } else if (length == 0) {
            // A raw byte 0x80..0x9F is a C1 control to a terminal that reads
            // 8-bit codes; other stray bytes are kept.
            if (lead <= 0x9F)
                append_byte_escape(out, lead);
            else
                out += text[pos];
        } else if (lead == 0xC2 && static_cast<std::uint8_t>(text[pos + 1]) <= 0x9F) {
            // U+0080..U+009F, the C1 controls, as two bytes C2 80..C2 9F.
            append_unicode_escape(out, static_cast<std::uint8_t>(text[pos + 1]));
        } else {
            out.append(text.substr(pos, length));
        }
        pos += taken;
    }
    if (cut) out += k_ellipsis;
    out += '"';
    return out;
}

} // namespace lib_git
