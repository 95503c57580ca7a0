// Bounds-checked access to untrusted bytes read from disk.
//
// Every on-disk format is parsed through these helpers, so that an offset,
// size or count from a file is checked before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lib_git {

using Bytes = std::span<const std::uint8_t>;

// Overflow-checked arithmetic for sizes and offsets taken from files.
inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
    return r;
}

inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
    return r;
}

// The caller has checked that the bytes exist.
inline std::uint32_t load_be32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

inline std::uint64_t load_be64(const std::uint8_t* p)
{
    return std::uint64_t{load_be32(p)} << 32 | load_be32(p + 4);
}

// A view that shrinks from the front as it is read. Every read checks the
// remaining length first and reports failure instead of reading past the end.
class ByteReader {
public:
    explicit ByteReader(Bytes data) : m_data(data) {}

    std::size_t remaining() const { return m_data.size(); }
    bool empty() const { return m_data.empty(); }
    Bytes rest() const { return m_data; }

    bool skip(std::size_t n)
    {
        if (n > m_data.size()) return false;
        m_data = m_data.subspan(n);
        return true;
    }

    std::optional<Bytes> take(std::size_t n)
    {
        if (n > m_data.size()) return std::nullopt;
        Bytes head = m_data.first(n);
        m_data = m_data.subspan(n);
        return head;
    }

    std::optional<std::uint8_t> u8()
    {
        if (m_data.empty()) return std::nullopt;
        std::uint8_t v = m_data[0];
        m_data = m_data.subspan(1);
        return v;
    }

private:
    Bytes m_data;
};

} // namespace lib_git
