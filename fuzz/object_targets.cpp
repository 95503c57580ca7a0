// Object storage: pack indexes, pack entries, deltas, loose objects, and the
// headers of commits and tags.
#include "lib_git/commit.hpp"
#include "lib_git/delta.hpp"
#include "lib_git/inflate.hpp"
#include "lib_git/loose_object.hpp"
#include "lib_git/pack.hpp"
#include "lib_git/pack_index.hpp"
#include "lib_git/tag.hpp"
#include "targets.hpp"

#include <algorithm>
#include <vector>

namespace vaskelo_fuzz {

namespace {

// Enough entries to reach every layout a small input can hold.
constexpr std::uint32_t k_max_entries = 4096;

bool lies_inside(lib_git::Bytes part, Input whole)
{
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

} // namespace

// Ids are of `hash`, the repository's.
void pack_index_of(Input input, lib_git::HashAlgorithm hash)
{
    const auto index = lib_git::PackIndex::parse(input, hash);
    if (!index) return;
    const std::uint32_t count = std::min(index->count(), k_max_entries);
    for (std::uint32_t position = 0; position < count; ++position) {
        const lib_git::ObjectId id = index->id_at(position);
        // Ids out of order are not rejected by the parse; a lookup must then
        // still stay inside the table and name a position holding the id.
        if (const auto found = index->find(id))
            check(*found < index->count() && index->id_at(*found) == id,
                  "a lookup must return a position holding the id");
        (void)index->offset_at(position);
    }
    lib_git::ObjectId probe;
    probe.hash = hash;
    std::copy_n(input.begin(), std::min(input.size(), probe.size()), probe.bytes.begin());
    if (const auto found = index->find(probe))
        check(index->id_at(*found) == probe, "a lookup must return a position holding the id");
    check(index->hash() == hash && index->pack_checksum().size() == lib_git::id_size(hash),
          "the checksum is of the repository's hash");
}

void fuzz_pack_index(Input input)
{
    pack_index_of(input, lib_git::HashAlgorithm::Sha1);
}

void fuzz_pack_index_sha256(Input input)
{
    pack_index_of(input, lib_git::HashAlgorithm::Sha256);
}

// The input is a whole pack. Its entries are read one after the other, as
// far as they inflate, and each delta is applied to the object before it.
// Ids are of `hash`, the repository's.
void pack_of(Input input, lib_git::HashAlgorithm hash)
{
    const auto count = lib_git::parse_pack_header(input, hash);
    if (!count) return;
    lib_git::Inflater inflater;
    std::vector<std::uint8_t> previous;
    std::vector<std::uint8_t> current;
    std::vector<std::uint8_t> result;
    std::uint64_t offset = 12;
    for (std::uint32_t i = 0; i < std::min(*count, k_max_entries); ++i) {
        const auto header = lib_git::parse_entry_header(input, offset, hash);
        if (!header) return;
        check(header->data_offset > offset &&
                  header->data_offset < input.size() - lib_git::id_size(hash),
              "entry data must start after its header and before the trailer");
        if (header->kind == lib_git::PackEntryKind::OfsDelta)
            check(header->base_offset < offset, "a delta base must lie before the delta");
        if (header->size > k_max_object_size) return;
        const auto used = inflater.inflate_exact(
            lib_git::entry_data(input, header->data_offset, hash), header->size, current);
        if (!used) return;
        check(current.size() == header->size, "an entry must inflate to its declared size");
        if (lib_git::object_type_of(header->kind)) {
            previous.swap(current);
        } else if (lib_git::apply_delta(previous, current, result)) {
            previous.swap(result);
        }
        offset = header->data_offset + *used;
    }
}

void fuzz_pack(Input input)
{
    pack_of(input, lib_git::HashAlgorithm::Sha1);
}

void fuzz_pack_sha256(Input input)
{
    pack_of(input, lib_git::HashAlgorithm::Sha256);
}

// Two bytes give the length of the base; the base and the delta follow.
void fuzz_delta(Input input)
{
    if (input.size() < 2) return;
    const std::size_t base_size = std::size_t{input[0]} << 8 | input[1];
    const Input rest = input.subspan(2);
    const Input base = rest.first(std::min(base_size, rest.size()));
    const Input delta = rest.subspan(base.size());
    const auto header = lib_git::parse_delta_header(delta);
    std::vector<std::uint8_t> out;
    if (!lib_git::apply_delta(base, delta, out)) return;
    check(header.has_value(), "an applied delta must have a readable header");
    check(header->base_size == base.size(), "an applied delta must fit its base");
    check(out.size() == header->result_size, "a delta must produce its declared size");
    // The start of the result, rebuilt from as much of the delta and of
    // the base as it needs, is the start of the whole.
    for (const std::uint64_t limit : {std::uint64_t{input[1]}, std::uint64_t{out.size() / 2}}) {
        const Input needed =
            delta.first(std::min<std::uint64_t>(delta.size(), lib_git::delta_prefix_size(limit)));
        const auto prefix = lib_git::delta_prefix(needed, limit);
        check(prefix.has_value(), "the start of an applied delta must be readable");
        check(prefix->base_reach <= base.size(), "the start of a delta must copy from its base");
        std::vector<std::uint8_t> start;
        check(lib_git::apply_delta_prefix(base.first(prefix->base_reach), base.size(), needed,
                                          limit, start)
                  .has_value(),
              "the start of an applied delta must apply");
        const std::size_t length = std::min<std::size_t>(limit, out.size());
        check(start.size() == length && std::equal(start.begin(), start.end(), out.begin()),
              "the start of a delta's result must be the start of the whole");
    }
}

// The input as the inflated start of a loose object, and as a loose file.
void fuzz_loose_object(Input input)
{
    if (const auto header = lib_git::parse_loose_header(input))
        check(header->length <= input.size() && input[header->length - 1] == 0,
              "a loose header must end at a NUL inside the input");
    lib_git::Inflater inflater;
    const auto header = lib_git::inflate_loose_header(input, inflater);
    if (!header || header->size > k_max_object_size) return;
    std::vector<std::uint8_t> object;
    const auto type = lib_git::inflate_loose_object(input, inflater, object);
    if (!type) return;
    check(*type == header->type && object.size() == header->size,
          "a loose object must match its own header");
}

// Ids are of `hash`, the repository's.
void commit_of(Input input, lib_git::HashAlgorithm hash)
{
    const auto commit = lib_git::parse_commit(input, hash);
    if (!commit) return;
    check(lies_inside(commit->message, input), "the message must lie inside the commit");
    // Reused storage must give the same answer as a fresh parse.
    lib_git::CommitView reused;
    reused.parents.resize(3);
    check(lib_git::parse_commit_into(input, reused, hash).has_value(), "a reparse must succeed");
    check(reused.parents == commit->parents && reused.message.data() == commit->message.data() &&
              reused.message.size() == commit->message.size(),
          "a reparse must give the same commit");
}

void fuzz_commit(Input input)
{
    commit_of(input, lib_git::HashAlgorithm::Sha1);
}

void fuzz_commit_sha256(Input input)
{
    commit_of(input, lib_git::HashAlgorithm::Sha256);
}

// Ids are of `hash`, the repository's.
void tag_of(Input input, lib_git::HashAlgorithm hash)
{
    (void)lib_git::parse_tag(input, hash);
}

void fuzz_tag(Input input)
{
    tag_of(input, lib_git::HashAlgorithm::Sha1);
}

void fuzz_tag_sha256(Input input)
{
    tag_of(input, lib_git::HashAlgorithm::Sha256);
}

} // namespace vaskelo_fuzz
