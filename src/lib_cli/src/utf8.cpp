/*
 * Decodes, validates, repairs and encodes UTF-8, one sequence at a time. The decoding loops all
 * rest on decode_utf8_step() and advance by the length it returns, which is at least 1 even for
 * bad input, so they always end. Validation stops at the first bad step, whereas to_valid_utf8()
 * and decode_utf8() put one U+FFFD in its place and go on.
 */
#include "lib_cli/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace lib_cli {
namespace {

constexpr char32_t k_replacement = U'\uFFFD';

// The ranges a second byte may take after each lead byte, from the table of
// well-formed byte sequences; later bytes are always 0x80..0xBF.
struct LeadRule {
    std::size_t length;
    std::uint8_t second_low;
    std::uint8_t second_high;
};

LeadRule lead_rule(std::uint8_t lead)
{
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    // A second byte below 0xA0 would encode a value under 0x800, which already fits in two bytes;
    // such overlong forms are refused.
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    // Second bytes from 0xA0 would give the surrogates U+D800..U+DFFF. This test must precede the
    // wider 0xE1..0xEF range, which would let them through.
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    // A second byte above 0x8F would go past U+10FFFF, the last code point.
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0}; // 0x80..0xC1 and 0xF5..0xFF never start a sequence
}

} // namespace

// `pos` must lie inside `bytes`, as the lead byte is read unchecked. On failure the length covers
// only the bytes accepted so far, so the offending byte is looked at again as a possible lead: E2
// 82 41 fails with length 2, and the next step decodes 0x41.
Utf8Step decode_utf8_step(std::string_view bytes, std::size_t pos)
{
    const auto lead = static_cast<std::uint8_t>(bytes[pos]);
    if (lead < 0x80) return {true, 1, lead};

    const LeadRule rule = lead_rule(lead);
    if (rule.length == 0) return {false, 1, 0};

    // Keep the lead's payload bits: 5, 4 or 3 of them for 2-, 3- and 4-byte forms.
    char32_t code_point = lead & (0x7Fu >> rule.length);
    std::size_t taken = 1;
    while (taken < rule.length) {
        if (pos + taken >= bytes.size()) return {false, taken, 0};
        const auto byte = static_cast<std::uint8_t>(bytes[pos + taken]);
        const std::uint8_t low = taken == 1 ? rule.second_low : 0x80;
        const std::uint8_t high = taken == 1 ? rule.second_high : 0xBF;
        if (byte < low || byte > high) return {false, taken, 0};
        // Each later byte adds six bits: for E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (byte & 0x3Fu);
        ++taken;
    }
    return {true, taken, code_point};
}

namespace {

// Picks the shortest form for the value's range. The code point is taken as given, so callers must
// pass a valid one.
void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Step step = decode_utf8_step(bytes, pos);
        if (!step.valid) return false;
        pos += step.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes)
{
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // U+FFFD takes three bytes and may replace a single one, so the output can outgrow the input;
    // the slack covers four such replacements.
    out.reserve(bytes.size() + 8);
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Step step = decode_utf8_step(bytes, pos);
        if (step.valid) {
            out.append(bytes.substr(pos, step.length));
        } else {
            append_utf8(out, k_replacement);
        }
        pos += step.length;
    }
    return out;
}

std::u32string decode_utf8(std::string_view bytes)
{
    std::u32string out;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Step step = decode_utf8_step(bytes, pos);
        out += step.valid ? step.code_point : k_replacement;
        pos += step.length;
    }
    return out;
}

std::string encode_utf8(std::u32string_view code_points)
{
    std::string out;
    for (const char32_t code_point : code_points) append_utf8(out, code_point);
    return out;
}

} // namespace lib_cli
