// Reading the "<name> <value>\n" lines that start commit and tag objects.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/object_id.hpp"

#include <cstring>
#include <optional>
#include <string_view>

namespace lib_git {

// The value of the line at the front of `reader` if that line is
// "<name> <value>\n"; the reader then moves past the line. Otherwise the
// reader stays put.
inline std::optional<std::string_view> take_header_line(ByteReader& reader, std::string_view name)
{
    const Bytes rest = reader.rest();
    if (rest.size() <= name.size() || std::memcmp(rest.data(), name.data(), name.size()) != 0 ||
        rest[name.size()] != ' ')
        return std::nullopt;
    const auto* value = rest.data() + name.size() + 1;
    const auto* end = static_cast<const std::uint8_t*>(
        std::memchr(value, '\n', static_cast<std::size_t>(rest.data() + rest.size() - value)));
    if (end == nullptr) return std::nullopt;
    reader.skip(static_cast<std::size_t>(end + 1 - rest.data()));
    return std::string_view(reinterpret_cast<const char*>(value),
                            static_cast<std::size_t>(end - value));
}

// take_header_line() for a line whose value is an object id of `hash`.
inline std::optional<ObjectId> take_id_line(ByteReader& reader, std::string_view name,
                                            HashAlgorithm hash)
{
    ByteReader attempt = reader;
    const auto value = take_header_line(attempt, name);
    if (!value) return std::nullopt;
    const auto id = ObjectId::from_hex(*value, hash);
    if (id) reader = attempt;
    return id;
}

} // namespace lib_git
