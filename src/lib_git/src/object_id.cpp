#include "lib_git/object_id.hpp"

namespace lib_git {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<ObjectId> ObjectId::from_hex(std::string_view text)
{
    if (text.size() != k_hex_size) return std::nullopt;
    ObjectId id;
    for (std::size_t i = 0; i < k_size; ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

std::string ObjectId::hex() const
{
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string text(k_hex_size, '0');
    for (std::size_t i = 0; i < k_size; ++i) {
        text[2 * i] = k_digits[bytes[i] >> 4];
        text[2 * i + 1] = k_digits[bytes[i] & 0x0f];
    }
    return text;
}

bool ObjectId::is_null() const
{
    for (auto b : bytes)
        if (b != 0) return false;
    return true;
}

} // namespace lib_git
