#include "lib_git/delta.hpp"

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
    const auto header = parse_delta_header(delta);
    if (!header) return std::unexpected(header.error());
    if (header->base_size != base.size()) return fail("delta does not fit the size of its base");
    if (header->result_size > k_max_object_size) return fail("delta result is too large");
    const Bytes instructions = delta.subspan(header->length);

    // First pass: validate every instruction and check that together they
    // produce exactly the declared size, without writing anything.
    std::uint64_t produced = 0;
    for (ByteReader reader(instructions); !reader.empty();) {
        const auto instruction = next_instruction(reader, base.size());
        if (!instruction) return std::unexpected(instruction.error());
        produced += instruction->length;
        if (produced > header->result_size) return fail("delta result exceeds its declared size");
    }
    if (produced != header->result_size)
        return fail("delta result falls short of its declared size");

    out.resize(static_cast<std::size_t>(header->result_size));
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

} // namespace lib_git
