/*
 * Looks an id up by reading windows of ids from the file where the file prefers that, and through
 * find() otherwise.
 */
#include "lib_git/fanout.hpp"

namespace lib_git {

std::optional<std::uint32_t> FanoutTable::find_by_reading(const ObjectId& id,
                                                          const MappedFile& file,
                                                          std::uint64_t ids_offset) const
{
    const auto offset_of = [&](std::uint32_t position) {
        // Widened before multiplying, so that the product cannot wrap at 32 bits.
        return ids_offset + std::uint64_t{position} * stride;
    };
    const Range range = range_of(id);
    if (!file.prefers_read(offset_of(range.lo + (range.hi - range.lo) / 2))) return find(id);
    const WindowAnswer read =
        find_in_windows(id, [&](std::uint32_t first, std::uint32_t window, std::uint8_t* out) {
            return file.read_at(offset_of(first), {out, window_bytes(window)});
        });
    // An unanswered search is not a miss, so find() settles it.
    return read.answered ? read.position : find(id);
}

} // namespace lib_git
