#include "lib_git/quote.hpp"

namespace lib_git {

namespace {

void append_unicode_escape(std::string& out, unsigned char c)
{
    static constexpr char k_digits[] = "0123456789abcdef";
    out += "\\u{";
    if (c >= 0x10) out += k_digits[c >> 4];
    out += k_digits[c & 0x0f];
    out += '}';
}

} // namespace

std::string quoted_form(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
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
    out += '"';
    return out;
}

} // namespace lib_git
