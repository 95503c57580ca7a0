// Reads instead of page faults: when a pack index or a commit-graph layer is
// looked at through read() rather than its mapping.
//
// A page fault of a mapping maps the 16 pages around the one touched, and on
// a virtual machine costs about ten reads. A prompt's run looks at a few
// scattered places of these files, and each would fault; a run that comes
// back to a part of the file, or goes through most of it, is served best by
// the mapping. The policy's numbers and its one counter live here; the
// readers only ask it.
#pragma once

#include "lib_git/fanout.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/object_id.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lib_git {

// What one page fault of a file mapping brings in, as Linux's fault-around
// does by default: the unit the budget counts in.
constexpr std::uint64_t k_read_window_size = 64 * 1024;

// How many reads each window of a file gets before the mapping serves it:
// about what one fault costs, so that a run that keeps coming back to a
// window pays for it once, with a fault.
constexpr std::uint8_t k_reads_per_window = 10;

// A batch of lookups this large goes through the tables front to back and
// touches most of their pages: it is made in id order, from the mappings
// alone (ObjectLocator::search_mapped_indexes()), and positions found
// before it are not worth keeping for it.
constexpr std::size_t k_mapped_batch = 4096;

// The pack indexes that keep their descriptor open for reads; the others
// are searched in the mapping alone. A repository of thousands of packs
// must not take as many descriptors.
constexpr std::size_t k_max_read_pack_indexes = 32;

// The commit-graph layers that keep their descriptor open for reads. git
// merges a chain long before it is this deep; the layers above it are read
// from their mappings.
constexpr std::size_t k_max_read_graph_layers = 16;

// How many more reads a file's windows get. Each question about a place of
// the file is counted; past as many questions as all windows together allow
// reads, the run is a long one, and every later question is turned down.
class ReadBudget {
public:
    // A budget of no reads, for a file whose descriptor was not kept.
    ReadBudget() = default;
    // A budget of `reads_per_window` reads for each window of a file of
    // `file_size` bytes.
    ReadBudget(std::uint64_t file_size, std::uint8_t reads_per_window);

    // Takes one read at `offset` of the file: true while the window holding
    // it has had fewer reads than the budget gives, and the file as a whole
    // fewer questions. Counts the question either way.
    bool take_read(std::uint64_t offset);
    // Whether take_read() may still say yes anywhere.
    bool reads_left() const { return !m_window_reads.empty(); }
    // Turns down every later take_read(), for a caller about to go through
    // most of the file.
    void stop_reading() { m_window_reads.clear(); }

private:
    std::vector<std::uint8_t> m_window_reads; // per window; empty once reads stop
    std::uint64_t m_questions_left = 0;       // before reads stop for good
    std::uint8_t m_reads_per_window = 0;
};

// Copies `out.size()` bytes at `at` of `region` with a read, where the
// budget takes one; false when that read is not taken or fails, and the
// caller is to copy them from the mapping (region.bytes()).
bool read_from(const FileRegion& region, std::uint64_t at, std::span<std::uint8_t> out,
               ReadBudget& budget);
// read_from(), or else the copy from the mapping.
void copy_from(const FileRegion& region, std::uint64_t at, std::span<std::uint8_t> out,
               ReadBudget& budget);

// The position of `id` in `table`, whose ids lie in `ids`. Where the budget
// takes a read at the middle of the id's fan-out range (a few KiB of ids
// even in a large table, so its middle tells the part of the file the search
// goes to), the ids are copied a window at a time (FanoutTable::find_in_windows());
// otherwise they are searched in the mapping. Once the budget has no reads
// left, an id that follows the one asked before goes on from where that
// search ended (FanoutTable::find_next()), so that a sorted batch walks the
// table once; `cursor` keeps that place.
std::optional<std::uint32_t> find_id(const FanoutTable& table, const ObjectId& id,
                                     const FileRegion& ids, ReadBudget& budget,
                                     FanoutTable::Cursor& cursor);

} // namespace lib_git
