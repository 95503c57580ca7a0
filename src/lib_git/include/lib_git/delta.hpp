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

} // namespace lib_git
