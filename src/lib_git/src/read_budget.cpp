/*
 * Meters explicit reads by fixed-size window of a file and falls back to the region's in-memory
 * bytes when one is refused or fails. Copies and id lookups given the same ReadBudget draw on
 * shared counters, and once these are dropped, lookups go straight to the cursor search.
 */
#include "lib_git/read_budget.hpp"

#include <cstring>

namespace lib_git {

ReadBudget::ReadBudget(std::uint64_t file_size, std::uint8_t reads_per_window)
    : m_reads_per_window(reads_per_window)
{
    if (reads_per_window == 0 || file_size == 0) return;
    // Rounded up so that a short tail has its own counter: two windows plus one byte make three.
    m_window_reads.assign((file_size + k_read_window_size - 1) / k_read_window_size, 0);
    m_questions_left = std::uint64_t{reads_per_window} * m_window_reads.size();
}

bool ReadBudget::take_read(std::uint64_t offset)
{
    if (m_window_reads.empty()) return false;
    // Refused questions count too: with 2 reads for each of 3 windows, the sixth drops the
    // counters, and the check above then keeps this from wrapping.
    if (--m_questions_left == 0) {
        m_window_reads.clear();
        return false;
    }
    const std::uint64_t window = offset / k_read_window_size;
    if (window >= m_window_reads.size() || m_window_reads[window] >= m_reads_per_window)
        return false;
    ++m_window_reads[window];
    return true;
}

bool read_from(const FileRegion& region, std::uint64_t at, std::span<std::uint8_t> out,
               ReadBudget& budget)
{
    return budget.take_read(region.file_offset(at)) && region.read_at(at, out);
}

void copy_from(const FileRegion& region, std::uint64_t at, std::span<std::uint8_t> out,
               ReadBudget& budget)
{
    if (read_from(region, at, out, budget)) return;
    std::memcpy(out.data(), region.bytes().data() + at, out.size());
}

namespace {

std::optional<std::uint32_t> find_by_reading(const FanoutTable& table, const ObjectId& id,
                                             const FileRegion& ids, ReadBudget& budget)
{
    const auto offset_of = [&](std::uint32_t position) {
        return std::uint64_t{position} * table.stride;
    };
    const auto [lo, hi] = table.positions_of(id);
    // One charge, at the middle candidate, covers the whole search; the reads below are not
    // charged.
    if (!budget.take_read(ids.file_offset(offset_of(lo + (hi - lo) / 2)))) return table.find(id);
    const FanoutTable::WindowAnswer read =
        table.find_in_windows(id, [&](std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
            return ids.read_at(offset_of(first), {out, table.window_bytes(count)});
        });
    return read.answered ? read.position : table.find(id);
}

} // namespace

std::optional<std::uint32_t> find_id(const FanoutTable& table, const ObjectId& id,
                                     const FileRegion& ids, ReadBudget& budget,
                                     FanoutTable::Cursor& cursor)
{
    if (!budget.reads_left()) return table.find_next(id, cursor);
    const auto found = find_by_reading(table, id, ids, budget);
    // A miss resets the cursor, so no position from an earlier lookup is carried over.
    cursor = found ? FanoutTable::Cursor{id, *found, true} : FanoutTable::Cursor{};
    return found;
}

} // namespace lib_git
