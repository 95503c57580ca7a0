// Git's binary deltas, as stored in pack entries of the two delta kinds.
//
// A delta starts with two sizes (the base's and the result's, each a
// little-endian base-128 number) followed by instructions: a byte with the
// high bit set copies a range of the base, a byte 1..127 inserts that many
// literal bytes that follow it, and 0 is reserved.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"
#include "lib_git/object_type.hpp"

#include <cstdint>
#include <vector>

namespace lib_git {

struct DeltaHeader {
    std::uint64_t base_size = 0;
    std::uint64_t result_size = 0;
    std::size_t length = 0; // bytes the two sizes occupy
};

// Reads the two sizes at the start of `delta`, which may be a prefix of it.
Result<DeltaHeader> parse_delta_header(Bytes delta);

// Applies `delta` to `base`, leaving the result in `out` (its storage is
// reused). Every instruction is checked against the base and the declared
// result size before anything is written, so the result buffer is only as
// large as the instructions really produce.
Result<void> apply_delta(Bytes base, Bytes delta, std::vector<std::uint8_t>& out);

// The first bytes of a delta's result can be rebuilt from the first bytes of
// the delta and of its base: reading the start of a large object (the lines
// at the top of a tag) then costs what that start needs, not the object.
// Instructions past that start are neither read nor checked.

// How many bytes at the start of a delta hold the instructions for the first
// `limit` bytes of its result, at most: every instruction but the last
// produces at least one byte from at most 8 (a copy) or from one more than
// it produces (an insert), and the last takes at most 128.
std::uint64_t delta_prefix_size(std::uint64_t limit);

struct DeltaPrefix {
    DeltaHeader header;
    std::uint64_t result_size = 0; // what the prefix holds: `limit`, or the whole result
    std::uint64_t base_reach = 0;  // the base bytes its instructions copy from: [0, base_reach)
};

// Reads the instructions for the first `limit` bytes of the result of
// `delta`, which may be a prefix of the delta at least delta_prefix_size()
// long, checking each against the base size the delta declares.
Result<DeltaPrefix> delta_prefix(Bytes delta, std::uint64_t limit);

// Rebuilds the first `limit` bytes of the result into `out` from `base`, the
// first bytes of a base object of `base_size` bytes in all, at least as many
// as delta_prefix() says the instructions reach.
Result<void> apply_delta_prefix(Bytes base, std::uint64_t base_size, Bytes delta,
                                std::uint64_t limit, std::vector<std::uint8_t>& out);

} // namespace lib_git
