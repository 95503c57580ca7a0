#include "lib_git/object_id.hpp"

#include <algorithm>

namespace lib_git {

namespace {

// A table rather than comparisons: every commit read by the walk decodes
// its tree and parent ids, so this runs hundreds of thousands of times.
constexpr auto k_hex_values = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        table['a' + i] = static_cast<std::int8_t>(10 + i);
        table['A' + i] = static_cast<std::int8_t>(10 + i);
    }
    return table;
}();

int hex_value(char c)
{
    return k_hex_values[static_cast<unsigned char>(c)];
}

// The digits of an id of `Size` bytes; a loop of known length, as the walk
// decoding SHA-1 ids needs it to be.
template <std::size_t Size>
std::optional<ObjectId> parse_digits(std::string_view text, HashAlgorithm hash)
{
    ObjectId id;
    id.hash = hash;
    for (std::size_t i = 0; i < Size; ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

} // namespace

std::optional<ObjectId> ObjectId::from_hex(std::string_view text, HashAlgorithm hash)
{
    if (text.size() != lib_git::hex_size(hash)) return std::nullopt;
    if (hash == HashAlgorithm::Sha256) return parse_digits<k_sha256_size>(text, hash);
    return parse_digits<k_sha1_size>(text, hash);
}

std::string ObjectId::hex(std::size_t digits) const
{
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string text(std::min(digits, hex_size()), '0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t byte = bytes[i / 2];
        text[i] = k_digits[i % 2 == 0 ? byte >> 4 : byte & 0x0f];
    }
    return text;
}

} // namespace lib_git
