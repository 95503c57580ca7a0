// Decompression of the zlib streams that hold Git objects.
//
// Pack entries and loose objects both store their bytes as one zlib stream
// whose inflated size is known before inflating (from the entry header or
// the loose object's own header). The stream must inflate to exactly that
// size; anything else means the data is damaged.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct libdeflate_decompressor;
struct z_stream_s;

namespace lib_git {

// Declared sizes up to this are inflated in one call straight into a buffer
// of that size. Larger ones grow their buffer only as inflated data really
// arrives, so a lying size cannot make us allocate much more than the
// stream holds.
inline constexpr std::size_t k_direct_inflate_limit = std::size_t{16} << 20;

// One decompressor, reused for every object of a database: setting one up
// costs more than inflating a small commit. Not thread-safe.
class Inflater {
public:
    Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater();

    // Inflates the zlib stream at the start of `input` into `out`, which is
    // resized to `size`. Fails unless the stream ends after exactly `size`
    // bytes. Returns how many bytes of `input` the stream occupied.
    Result<std::size_t> inflate_exact(Bytes input, std::uint64_t size,
                                      std::vector<std::uint8_t>& out);

    // Inflates at most `out.size()` bytes from the start of the zlib stream
    // in `input`, for reading a header without the data behind it. Returns
    // how many bytes came out: fewer than asked when the stream ends first.
    Result<std::size_t> inflate_prefix(Bytes input, std::span<std::uint8_t> out);

    // Inflates at most `size` bytes from the start of the zlib stream in
    // `input` into `out`, resized to what came out: fewer than asked when
    // the stream ends first. Past k_direct_inflate_limit the buffer grows
    // only as data arrives, as for a whole stream.
    Result<void> inflate_prefix(Bytes input, std::uint64_t size, std::vector<std::uint8_t>& out);

private:
    // The zlib stream, set up on first use and reset for every later one.
    z_stream_s& zlib();
    Result<std::size_t> inflate_growing(Bytes input, std::uint64_t size,
                                        std::vector<std::uint8_t>& out);

    libdeflate_decompressor* m_deflate = nullptr;
    z_stream_s* m_zlib = nullptr;
};

} // namespace lib_git
