#include "commit_title.hpp"

#include "lib_cli/utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vaskelo {

namespace {

constexpr std::size_t k_short_id_size = 9;

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_break_byte(char c)
{
    return c == '\n' || c == '\r';
}

// The length of the line break (LF, or CR directly followed by LF) at `pos`,
// or 0 when there is none.
std::size_t line_break_at(std::string_view text, std::size_t pos)
{
    if (pos >= text.size()) return 0;
    if (text[pos] == '\n') return 1;
    if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') return 2;
    return 0;
}

// The position of the first `byte` at or after `from` in `text`, or its size.
std::size_t find_byte(std::string_view text, char byte, std::size_t from)
{
    if (from >= text.size()) return text.size();
    const void* hit = std::memchr(text.data() + from, byte, text.size() - from);
    return hit == nullptr ? text.size()
                          : static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// The next LF or CR of a text, asked for at positions that never go back.
// Each byte value is searched for with memchr and its next place kept, so
// that a title of a gigabyte on one line costs two fast passes.
class NextBreak {
public:
    explicit NextBreak(std::string_view text) : m_text(text) {}

    // The position of the first LF or CR at or after `from`, or the size.
    std::size_t at_or_after(std::size_t from)
    {
        if (!m_started || m_lf < from) m_lf = find_byte(m_text, '\n', from);
        if (!m_started || m_cr < from) m_cr = find_byte(m_text, '\r', from);
        m_started = true;
        return std::min(m_lf, m_cr);
    }

private:
    std::string_view m_text;
    bool m_started = false;
    std::size_t m_lf = 0;
    std::size_t m_cr = 0;
};

// The end of the title: the start of the first line break that is directly
// followed by a second one. The scan skips the byte after a single line
// break without looking at it, so a one-byte line followed by a blank line
// does not end the title; the listing has always shown titles that way.
std::size_t raw_title_end(std::string_view message)
{
    NextBreak next_break(message);
    std::size_t p = 0;
    while (p < message.size()) {
        if (is_break_byte(message[p])) {
            ++p;
            continue;
        }
        const std::size_t q = next_break.at_or_after(p + 1);
        const std::size_t first = line_break_at(message, q);
        if (first == 0) {
            p = q + 1;
            continue;
        }
        const std::size_t r = q + first;
        if (line_break_at(message, r) != 0) return q;
        p = r + 1;
    }
    return message.size();
}

// Decodes the code point that starts at `pos` of well-formed UTF-8 and
// reports its length in bytes.
char32_t code_point_at(std::string_view text, std::size_t pos, std::size_t& length)
{
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i)
        c = (c << 6) | (static_cast<std::uint8_t>(text[pos + i]) & 0x3Fu);
    return c;
}

bool is_continuation(char c)
{
    return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

// `text` without White_Space characters at either end; `text` is well-formed UTF-8.
std::string_view trim_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!is_white_space(code_point_at(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(text[start])) --start;
        std::size_t length = 0;
        if (!is_white_space(code_point_at(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// How many bytes at the start of `text` are ASCII, counted eight at a time:
// a title may be a gigabyte of it.
std::size_t ascii_prefix_size(std::string_view text)
{
    constexpr std::uint64_t k_high_bits = 0x8080808080808080u;
    std::size_t size = 0;
    while (text.size() - size >= sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + size, sizeof word);
        if ((word & k_high_bits) != 0) break;
        size += sizeof word;
    }
    while (size < text.size() && static_cast<std::uint8_t>(text[size]) < 0x80) ++size;
    return size;
}

} // namespace

std::string short_id(const lib_git::ObjectId& id)
{
    return id.hex(k_short_id_size);
}

std::string_view raw_title(std::string_view raw_message)
{
    return raw_message.substr(0, raw_title_end(raw_message));
}

std::string_view commit_title(std::string_view raw_message, std::string& storage)
{
    const std::string_view raw = raw_title(raw_message);
    // An ASCII byte ends any sequence, so only what follows the ASCII the
    // title starts with needs the full check.
    if (lib_cli::is_valid_utf8(raw.substr(ascii_prefix_size(raw)))) return trim_white_space(raw);
    storage = lib_cli::to_valid_utf8(raw);
    return trim_white_space(storage);
}

void write_commit_title(std::string_view raw_message, const lib_cli::TextSink& sink)
{
    const std::string_view raw = raw_title(raw_message);
    if (lib_cli::is_valid_utf8(raw.substr(ascii_prefix_size(raw)))) {
        sink(trim_white_space(raw));
        return;
    }
    // Where the trimmed title lies: an ill-formed subpart becomes U+FFFD,
    // which is no white space. A lead byte always starts a step, so the
    // last code point is found from the end as decoding from the start
    // finds it.
    std::size_t begin = 0;
    while (begin < raw.size()) {
        const lib_cli::Utf8Step step = lib_cli::decode_utf8_step(raw, begin);
        if (!step.valid || !is_white_space(step.code_point)) break;
        begin += step.length;
    }
    std::size_t end = raw.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(raw[start])) --start;
        const lib_cli::Utf8Step step = lib_cli::decode_utf8_step(raw, start);
        if (!step.valid || start + step.length != end || !is_white_space(step.code_point)) break;
        end = start;
    }
    // Replacements are handed on a block at a time: a title may be nothing
    // but ill-formed bytes.
    constexpr std::size_t k_block = 1024;
    static const std::string replacements = [] {
        std::string block;
        for (std::size_t i = 0; i < k_block; ++i) block += "\xef\xbf\xbd";
        return block;
    }();
    std::size_t pending = 0;
    const auto replace_pending = [&] {
        for (; pending > 0; pending -= std::min(pending, k_block))
            sink(std::string_view(replacements).substr(0, 3 * std::min(pending, k_block)));
    };
    std::size_t run = begin;
    for (std::size_t pos = begin; pos < end;) {
        const lib_cli::Utf8Step step = lib_cli::decode_utf8_step(raw, pos);
        if (!step.valid) {
            if (pos > run) {
                replace_pending();
                sink(raw.substr(run, pos - run));
            }
            ++pending;
            run = pos + step.length;
        }
        pos += step.length;
    }
    replace_pending();
    if (end > run) sink(raw.substr(run, end - run));
}

std::string commit_title(std::string_view raw_message)
{
    std::string storage;
    return std::string(commit_title(raw_message, storage));
}

} // namespace vaskelo
