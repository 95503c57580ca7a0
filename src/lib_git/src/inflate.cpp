// Whole streams of moderate declared size go through libdeflate, which
// inflates about twice as fast as zlib but needs the whole output buffer up
// front; zlib streams the rest and the header prefixes.
#include "lib_git/inflate.hpp"

#include <algorithm>
#include <climits>
#include <libdeflate.h>
#include <new>
#include <zlib.h>

namespace lib_git {

namespace {

// The first buffer of a streamed inflate; it doubles as data arrives.
constexpr std::size_t k_growing_initial_size = std::size_t{1} << 20;

Result<std::size_t> shorter_than_declared()
{
    return fail("object data is shorter than its declared size");
}

Result<std::size_t> longer_than_declared()
{
    return fail("object data is longer than its declared size");
}

Result<std::size_t> invalid_stream()
{
    return fail("object data is not a valid zlib stream");
}

Result<std::size_t> truncated_stream()
{
    return fail("object data ends inside its zlib stream");
}

// Hands zlib at most what its 32-bit counters can take, continuing where
// the previous call stopped.
void refill(z_stream& stream, const std::uint8_t*& next, std::size_t& left)
{
    // Input still waiting in the stream must be used up first, or replacing next_in would lose it.
    // For 5 GiB of input the first chunk is 4,294,967,295 bytes and the second the remaining
    // 1,073,741,825.
    if (stream.avail_in != 0 || left == 0) return;
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
    stream.next_in = const_cast<Bytef*>(next);
    stream.avail_in = chunk;
    next += chunk;
    left -= chunk;
}

} // namespace

// Only the libdeflate state is made here; zlib() makes the other on its first use.
Inflater::Inflater() : m_deflate(libdeflate_alloc_decompressor())
{
    if (m_deflate == nullptr) throw std::bad_alloc();
}

Inflater::~Inflater()
{
    libdeflate_free_decompressor(m_deflate);
    if (m_zlib != nullptr) {
        // inflateEnd() frees what zlib allocated inside the stream, so it must run before the
        // struct itself goes.
        inflateEnd(m_zlib);
        delete m_zlib;
    }
}

// One stream serves every streamed inflate, so the reference is good for one inflate at a time:
// the next call resets it.
z_stream_s& Inflater::zlib()
{
    if (m_zlib == nullptr) {
        // The braces zero the allocator fields, which makes zlib use its default allocator. m_zlib
        // is set only after inflateInit() succeeds, so the destructor never ends a half-made
        // stream.
        auto* stream = new z_stream_s{};
        if (inflateInit(stream) != Z_OK) {
            delete stream;
            throw std::bad_alloc();
        }
        m_zlib = stream;
    } else {
        // This also zeroes total_in, which inflate_growing() returns as the input consumed.
        inflateReset(m_zlib);
    }
    // The reset keeps the input of the last use; refill() must start afresh.
    m_zlib->next_in = nullptr;
    m_zlib->avail_in = 0;
    return *m_zlib;
}

// Returns how many input bytes the stream took, so `input` may run on past its end. Success means
// that exactly `size` bytes came out.
Result<std::size_t> Inflater::inflate_exact(Bytes input, std::uint64_t size,
                                            std::vector<std::uint8_t>& out)
{
    if (size > k_direct_inflate_limit) return inflate_growing(input, size, out);

    out.resize(static_cast<std::size_t>(size));
    // An empty vector may have a null data(); this gives libdeflate a real address with a capacity
    // of zero.
    std::uint8_t empty_target = 0;
    std::uint8_t* target = out.empty() ? &empty_target : out.data();
    std::size_t consumed = 0;
    std::size_t produced = 0;
    switch (libdeflate_zlib_decompress_ex(m_deflate, input.data(), input.size(), target, out.size(),
                                          &consumed, &produced)) {
    case LIBDEFLATE_SUCCESS:
        // Because `produced` is passed, libdeflate reports a short output as success, and the
        // sizes must be compared here.
        if (produced != out.size()) return shorter_than_declared();
        return consumed;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return longer_than_declared();
    // A stream cut short ends here too, since libdeflate has no separate code for it.
    default:
        return invalid_stream();
    }
}

// The buffer grows with the data that arrives, not with the declared size: for 3 MiB it is 1, 2
// and then 3 MiB long.
Result<std::size_t> Inflater::inflate_growing(Bytes input, std::uint64_t size,
                                              std::vector<std::uint8_t>& out)
{
    z_stream& stream = zlib();
    const std::uint8_t* next = input.data();
    std::size_t left = input.size();
    out.resize(std::min<std::uint64_t>(size, k_growing_initial_size));
    std::size_t produced = 0;
    for (;;) {
        refill(stream, next, left);
        // Once the declared size is reached, one spare byte shows whether
        // the stream holds more than it declared.
        std::uint8_t spare = 0;
        const bool full = produced == out.size();
        if (full && out.size() < size) {
            out.resize(std::min<std::uint64_t>(size, std::uint64_t{out.size()} * 2));
            continue;
        }
        stream.next_out = full ? &spare : out.data() + produced;
        stream.avail_out =
            full ? 1 : static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        const uInt room = stream.avail_out;
        // There is always room for output here, so Z_BUF_ERROR can only mean that the input has
        // run out. A pass with the spare byte also lets zlib read the stream's trailer after the
        // last data byte.
        const int status = inflate(&stream, Z_NO_FLUSH);
        const uInt written = room - stream.avail_out;
        if (full && written != 0) return longer_than_declared();
        if (!full) produced += written;
        if (status == Z_STREAM_END) {
            if (produced != size) return shorter_than_declared();
            return static_cast<std::size_t>(stream.total_in);
        }
        if (status == Z_BUF_ERROR) return truncated_stream();
        if (status != Z_OK) return invalid_stream();
    }
}

// Stops when `out` is full, the stream ends or the input runs out, and returns the bytes written.
// Truncated input is therefore no error, and a short count is the only sign of it.
Result<std::size_t> Inflater::inflate_prefix(Bytes input, std::span<std::uint8_t> out)
{
    z_stream& stream = zlib();
    const std::uint8_t* next = input.data();
    std::size_t left = input.size();
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
    while (stream.avail_out != 0) {
        refill(stream, next, left);
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END || status == Z_BUF_ERROR) break;
        if (status != Z_OK) return invalid_stream();
    }
    return out.size() - stream.avail_out;
}

// Inflates up to `size` bytes and leaves in `out` just those that came. It does not check whether
// the stream holds more than that.
Result<void> Inflater::inflate_prefix(Bytes input, std::uint64_t size,
                                      std::vector<std::uint8_t>& out)
{
    const std::uint64_t first = size > k_direct_inflate_limit
                                    ? std::min<std::uint64_t>(size, k_growing_initial_size)
                                    : size;
    out.resize(static_cast<std::size_t>(first));
    z_stream& stream = zlib();
    const std::uint8_t* next = input.data();
    std::size_t left = input.size();
    std::size_t produced = 0;
    while (produced < size) {
        if (produced == out.size())
            out.resize(std::min<std::uint64_t>(size, std::uint64_t{out.size()} * 2));
        refill(stream, next, left);
        // Set again on each pass, because the resize above may have moved the buffer.
        stream.next_out = out.data() + produced;
        stream.avail_out =
            static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        const uInt room = stream.avail_out;
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (status == Z_STREAM_END || status == Z_BUF_ERROR) break;
        // Only the error is passed on, as the helper's result type differs from this one.
        if (status != Z_OK) return std::unexpected(invalid_stream().error());
    }
    // Cuts off the unfilled tail, so out.size() tells the caller how much was inflated.
    out.resize(produced);
    return {};
}

} // namespace lib_git
