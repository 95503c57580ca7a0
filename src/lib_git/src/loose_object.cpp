/*
 * Reads objects stored one per file and checks that each is exactly what its header declares.
 * read_loose_file() returns the compressed bytes, and the inflate functions work on those bytes
 * with the caller's Inflater. Both functions that fill `out` inflate twice: first a short prefix
 * to parse the header, then again from the start of the stream, now knowing how many bytes to ask
 * for. The second pass therefore produces the header too, which is erased from the front of `out`.
 */
#include "lib_git/loose_object.hpp"

#include "lib_git/file_access.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace lib_git {

namespace {

// "commit " and 20 digits and the NUL fit; Git reads no more either.
constexpr std::size_t k_max_header_size = 32;
// Deflate never needs much more room than the data itself, so a larger file
// holds an object larger than we are willing to read.
constexpr std::uint64_t k_max_loose_file_size = k_max_object_size;

Result<LooseHeader> bad_header()
{
    return fail("loose object header is damaged");
}

} // namespace

// An id starting "ab12" lies in the subdirectory "ab", in a file named by its remaining digits,
// "12" onwards.
std::filesystem::path loose_object_path(const std::filesystem::path& objects_dir,
                                        const ObjectId& id)
{
    const std::string hex = id.hex();
    return objects_dir / hex.substr(0, 2) / hex.substr(2);
}

// A missing file is an empty result, not an error, so that a caller can go on to the next object
// directory.
Result<std::optional<std::string>> read_loose_file(const std::filesystem::path& path)
{
    auto content = read_small_file(path, k_max_loose_file_size);
    if (content) return std::optional<std::string>(std::move(*content));
    const ReadFailure& failure = content.error();
    if (failure.kind == ReadFailureKind::Missing) return std::nullopt;
    return fail(read_failure_text(failure, path, k_max_loose_file_size,
                                  "loose object '" + path.string() + "' could not be read: "));
}

Result<LooseHeader> parse_loose_header(Bytes inflated)
{
    const std::string_view text(reinterpret_cast<const char*>(inflated.data()),
                                std::min(inflated.size(), k_max_header_size));
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return bad_header();
    const auto type = parse_object_type(text.substr(0, space));
    if (!type) return bad_header();

    // Decimal without sign or leading zeros, ended by a NUL.
    std::size_t position = space + 1;
    std::uint64_t size = 0;
    const std::size_t digits_start = position;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
        // A zero `size` after the first digit means that digit was 0: "0" passes, "07" fails at
        // the 7.
        if (position > digits_start && size == 0) return bad_header();
        // Twenty digits can exceed 64 bits: 18446744073709551616 fails at its last digit. A
        // wrapped sum could slip under the size limit checked later.
        const auto scaled = checked_mul(size, 10);
        const auto next = scaled ? checked_add(*scaled, text[position] - '0') : std::nullopt;
        if (!next) return bad_header();
        size = *next;
        ++position;
    }
    if (position == digits_start || position >= text.size() || text[position] != '\0')
        return bad_header();
    // The length counts the NUL: in "blob 12" the NUL follows at position 7, so the content starts
    // at 8.
    return LooseHeader{*type, size, position + 1};
}

Result<LooseHeader> inflate_loose_header(Bytes compressed, Inflater& inflater)
{
    std::array<std::uint8_t, k_max_header_size> prefix{};
    LIB_GIT_TRY_ASSIGN(const std::size_t produced, inflater.inflate_prefix(compressed, prefix));
    // Only the bytes produced are parsed; the zeros filling the rest of the array would otherwise
    // pass for the NUL ending a truncated header.
    return parse_loose_header(Bytes(prefix).first(produced));
}

Result<LooseHeader> inflate_loose_prefix(Bytes compressed, std::uint64_t limit, Inflater& inflater,
                                         std::vector<std::uint8_t>& out)
{
    LIB_GIT_TRY_ASSIGN(const LooseHeader header, inflate_loose_header(compressed, inflater));
    if (header.size > k_max_object_size) return fail("loose object is too large");
    // With a limit of 256, a tag of 1000 bytes has a 9-byte header, so 265 bytes are wanted; one
    // of 100 bytes needs 8 + 100.
    const std::uint64_t wanted = header.length + std::min(limit, header.size);
    LIB_GIT_TRY(inflater.inflate_prefix(compressed, wanted, out));
    if (out.size() < wanted) return fail("object data is shorter than its declared size");
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(header.length));
    return header;
}

Result<ObjectType> inflate_loose_object(Bytes compressed, Inflater& inflater,
                                        std::vector<std::uint8_t>& out)
{
    LIB_GIT_TRY_ASSIGN(const LooseHeader header, inflate_loose_header(compressed, inflater));
    if (header.size > k_max_object_size) return fail("loose object is too large");
    LIB_GIT_TRY_ASSIGN(const std::size_t consumed,
                       inflater.inflate_exact(compressed, header.length + header.size, out));
    // The whole file must be one stream. inflate_loose_prefix() makes no such check, as it may
    // stop before the end.
    if (consumed != compressed.size()) return fail("loose object has data after its end");
    out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(header.length));
    return header.type;
}

} // namespace lib_git
