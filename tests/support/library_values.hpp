// Values of the Git reading library made from test literals: bytes over a
// string, and ids from hexadecimal.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/object_id.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace test_support {

// A view of `text`, which must outlive it.
inline lib_git::Bytes bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The id written as `hex`, SHA-256 for 64 digits and SHA-1 otherwise; a
// test literal that is no id is a broken test.
inline lib_git::ObjectId id_of(const std::string& hex)
{
    const auto hash = hex.size() == lib_git::hex_size(lib_git::HashAlgorithm::Sha256)
                          ? lib_git::HashAlgorithm::Sha256
                          : lib_git::HashAlgorithm::Sha1;
    const auto id = lib_git::ObjectId::from_hex(hex, hash);
    if (!id) throw std::runtime_error("not an id: " + hex);
    return *id;
}

} // namespace test_support
