#include "lib_git/delta.hpp"

#include <algorithm>
#include <cstring>

namespace lib_git {

namespace {

// A copy instruction whose size bytes are all absent copies this much.
constexpr std::uint64_t k_default_copy_size = 0x10000;

std::optional<std::uint64_t> read_size(ByteReader& reader)
{
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        const auto byte = reader.u8();
        if (!byte) return std::nullopt;
        value |= std::uint64_t{*byte & 0x7fu} << shift;
        if ((*byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

// One instruction: `length` bytes taken either from the base at
// `base_offset` or, for an insert, from `literal`.
struct Instruction {
    std::uint64_t length = 0;
    std::uint64_t base_offset = 0;
    const std::uint8_t* literal = nullptr;
};

// Decodes the instruction at the reader, checking it against the base.
Result<Instruction> next_instruction(ByteReader& reader, std::uint64_t base_size)
{
    const std::uint8_t command = *reader.u8();
    Instruction instruction;
    if (command & 0x80) {
        // Offset bytes are flagged by bits 0-3, size bytes by bits 4-6,
        // lowest byte first; absent bytes are zero.
        for (unsigned i = 0; i < 7; ++i) {
            if ((command & (1u << i)) == 0) continue;
            const auto byte = reader.u8();
            if (!byte) return fail("delta copy instruction is truncated");
            if (i < 4)
                instruction.base_offset |= std::uint64_t{*byte} << (8 * i);
            else
                instruction.length |= std::uint64_t{*byte} << (8 * (i - 4));
        }
        if (instruction.length == 0) instruction.length = k_default_copy_size;
        const auto end = checked_add(instruction.base_offset, instruction.length);
        if (!end || *end > base_size) return fail("delta copies from outside its base");
        return instruction;
    }
    if (command == 0) return fail("delta holds the reserved instruction 0");
    const auto literal = reader.take(command);
    if (!literal) return fail("delta insert instruction is truncated");
    instruction.length = command;
    instruction.literal = literal->data();
    return instruction;
}

// Bytes of the largest instructions: a copy with all seven argument bytes,
// an insert of 127 literal bytes.
constexpr std::uint64_t k_max_copy_instruction = 8;
constexpr std::uint64_t k_max_insert_instruction = 128;
// The two sizes at the start of a delta take at most 10 bytes each.
constexpr std::uint64_t k_max_delta_header = 20;
// Results from this size on get buffers of their exact size (apply_delta()).
constexpr std::size_t k_exact_buffer_size = std::size_t{1} << 20;

Result<DeltaHeader> checked_header(Bytes delta)
{
    LIB_GIT_TRY_ASSIGN(const DeltaHeader header, parse_delta_header(delta));
    if (header.result_size > k_max_object_size) return fail("delta result is too large");
    return header;
}

// Visits the instructions that produce the first `wanted` bytes of the
// result, each with the part of it that falls inside them; returns how many
// bytes they produce in all, which falls short of `wanted` only when the
// instructions end first.
template <class Visit>
Result<std::uint64_t> walk_prefix(Bytes instructions, const DeltaHeader& header,
                                  std::uint64_t wanted, const Visit& visit)
{
    std::uint64_t produced = 0;
    for (ByteReader reader(instructions); produced < wanted && !reader.empty();) {
        LIB_GIT_TRY_ASSIGN(const Instruction instruction,
                           next_instruction(reader, header.base_size));
        if (instruction.length > header.result_size - produced)
            return fail("delta result exceeds its declared size");
        const std::uint64_t used = std::min(instruction.length, wanted - produced);
        visit(instruction, used);
        produced += used;
    }
    return produced;
}

} // namespace

Result<DeltaHeader> parse_delta_header(Bytes delta)
{
    ByteReader reader(delta);
    const auto base_size = read_size(reader);
    const auto result_size = base_size ? read_size(reader) : std::nullopt;
    if (!result_size) return fail("delta header is damaged");
    return DeltaHeader{*base_size, *result_size, delta.size() - reader.remaining()};
}

Result<void> apply_delta(Bytes base, Bytes delta, std::vector<std::uint8_t>& out)
{
    LIB_GIT_TRY_ASSIGN(const DeltaHeader header, parse_delta_header(delta));
    if (header.base_size != base.size()) return fail("delta does not fit the size of its base");
    if (header.result_size > k_max_object_size) return fail("delta result is too large");
    const Bytes instructions = delta.subspan(header.length);

    // First pass: validate every instruction and check that together they
    // produce exactly the declared size, without writing anything.
    std::uint64_t produced = 0;
    for (ByteReader reader(instructions); !reader.empty();) {
        LIB_GIT_TRY_ASSIGN(const Instruction instruction, next_instruction(reader, base.size()));
        produced += instruction.length;
        if (produced > header.result_size) return fail("delta result exceeds its declared size");
    }
    if (produced != header.result_size)
        return fail("delta result falls short of its declared size");

    // A reused buffer too small for a large result is replaced by one of the
    // exact size: growing it would double it, and cached bases would hold
    // that slack. Small ones grow as usual, so that a walk whose commits
    // grow a little at a time does not allocate for each.
    const auto size = static_cast<std::size_t>(header.result_size);
    if (out.capacity() < size && size >= k_exact_buffer_size) {
        out.clear();
        out.reserve(size);
    }
    out.resize(size);
    std::uint8_t* target = out.data();
    for (ByteReader reader(instructions); !reader.empty();) {
        const Instruction instruction = *next_instruction(reader, base.size());
        const std::uint8_t* source =
            instruction.literal ? instruction.literal : base.data() + instruction.base_offset;
        std::memcpy(target, source, static_cast<std::size_t>(instruction.length));
        target += instruction.length;
    }
    return {};
}

std::uint64_t delta_prefix_size(std::uint64_t limit)
{
    const std::uint64_t capped = std::min(limit, k_max_object_size);
    return k_max_delta_header + capped * k_max_copy_instruction + k_max_insert_instruction;
}

Result<DeltaPrefix> delta_prefix(Bytes delta, std::uint64_t limit)
{
    LIB_GIT_TRY_ASSIGN(const DeltaHeader header, checked_header(delta));
    const std::uint64_t wanted = std::min(limit, header.result_size);
    std::uint64_t reach = 0;
    const auto note_reach = [&](const Instruction& instruction, std::uint64_t used) {
        if (!instruction.literal) reach = std::max(reach, instruction.base_offset + used);
    };
    LIB_GIT_TRY_ASSIGN(const std::uint64_t produced,
                       walk_prefix(delta.subspan(header.length), header, wanted, note_reach));
    if (produced != wanted) return fail("delta result falls short of its declared size");
    return DeltaPrefix{header, wanted, reach};
}

Result<void> apply_delta_prefix(Bytes base, std::uint64_t base_size, Bytes delta,
                                std::uint64_t limit, std::vector<std::uint8_t>& out)
{
    LIB_GIT_TRY_ASSIGN(const DeltaPrefix prefix, delta_prefix(delta, limit));
    if (prefix.header.base_size != base_size)
        return fail("delta does not fit the size of its base");
    if (prefix.base_reach > base.size()) return fail("delta copies from outside its base");

    out.resize(static_cast<std::size_t>(prefix.result_size));
    std::uint8_t* target = out.data();
    // Checked by delta_prefix() above.
    (void)walk_prefix(delta.subspan(prefix.header.length), prefix.header, prefix.result_size,
                      [&](const Instruction& instruction, std::uint64_t used) {
                          const std::uint8_t* source = instruction.literal
                                                           ? instruction.literal
                                                           : base.data() + instruction.base_offset;
                          std::memcpy(target, source, static_cast<std::size_t>(used));
                          target += used;
                      });
    return {};
}

} // namespace lib_git
