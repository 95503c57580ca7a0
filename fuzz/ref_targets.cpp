// Reference names and the files that hold references: loose, packed and
// reference tables.
#include "lib_git/loose_refs.hpp"
#include "lib_git/packed_refs.hpp"
#include "lib_git/refname.hpp"
#include "lib_git/reftable_table.hpp"
#include "targets.hpp"

#include <string>
#include <variant>

namespace vaskelo_fuzz {

void fuzz_refname(Input input)
{
    const std::string_view name = as_text(input);
    const bool valid = lib_git::is_valid_ref_name(name);
    (void)lib_git::is_valid_ref_component(name);
    const bool symbolic = lib_git::is_valid_symbolic_target(name);
    if (symbolic && name.starts_with("refs/"))
        check(valid, "a symbolic target below refs/ must be a valid reference name");
    if (valid) {
        // Every component of a valid name could stand in a valid name.
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = name.find('/', start);
            const auto component = name.substr(start, slash - start);
            check(lib_git::is_valid_ref_component(component),
                  "each component of a valid name must be a valid component");
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
    }
}

// Ids are of `hash`, the repository's.
void loose_ref_of(Input input, lib_git::HashAlgorithm hash)
{
    const auto target = lib_git::parse_loose_ref(as_text(input), hash);
    if (!target) return;
    if (const auto* name = std::get_if<std::string>(&*target))
        check(lib_git::is_valid_symbolic_target(*name),
              "a symbolic reference must name a valid target");
}

void fuzz_loose_ref(Input input)
{
    loose_ref_of(input, lib_git::HashAlgorithm::Sha1);
}

void fuzz_loose_ref_sha256(Input input)
{
    loose_ref_of(input, lib_git::HashAlgorithm::Sha256);
}

namespace {

// The in-place search of a file that promises sorted records: whatever the
// bytes, every range it returns holds ascending names under its prefix.
void search_sorted_records(const lib_git::SortedPackedRecords& records, std::string_view prefix)
{
    const auto range = records.with_prefix(prefix);
    if (!range) return;
    for (std::size_t i = 0; i < range->entries.size(); ++i) {
        const lib_git::PackedRef& entry = range->entries[i];
        check(entry.name.starts_with(prefix), "a range holds only names under its prefix");
        if (i > 0) check(range->entries[i - 1].name < entry.name, "a range must be ascending");
    }
    (void)records.find(prefix);
}

bool promises_sorted(std::string_view header)
{
    return header.starts_with("# pack-refs with:") &&
           (header.find(" sorted ") != std::string_view::npos || header.ends_with(" sorted"));
}

} // namespace

// Ids are of `hash`, the repository's.
void packed_refs_of(Input input, lib_git::HashAlgorithm hash)
{
    const std::string_view text = as_text(input);
    const std::size_t header_end = text.find('\n');
    const std::string_view header = text.substr(0, header_end);
    const std::string_view records_text =
        header.starts_with("#")
            ? (header_end == std::string_view::npos ? std::string_view()
                                                    : text.substr(header_end + 1))
            : text;
    const lib_git::SortedPackedRecords sorted(records_text, hash);
    for (std::string_view prefix : {"", "refs/", "refs/remotes/", "refs/remotes/origin/main"})
        search_sorted_records(sorted, prefix);

    const auto index = lib_git::PackedRefIndex::parse(text, hash);
    if (!index) return;
    // A whole, valid, sorted file: the in-place search finds what the full
    // parse finds.
    if (promises_sorted(header) && index->invalid_lines().empty()) {
        for (const lib_git::PackedRef& entry : index->entries()) {
            const auto found = sorted.find(entry.name);
            check(found && found->id == entry.id && found->peeled == entry.peeled,
                  "the in-place search must find every entry of a sorted file");
        }
    }
    const auto entries = index->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const lib_git::PackedRef& entry = entries[i];
        if (i > 0) check(entries[i - 1].name < entry.name, "entries must be sorted and unique");
        const lib_git::PackedRef* found = index->find(entry.name);
        check(found != nullptr && found->name == entry.name, "every entry must be found by name");
        const auto with_prefix = index->with_prefix(entry.name);
        check(!with_prefix.empty() && with_prefix.front().name == entry.name,
              "an entry's own name must list it first among its prefix");
    }
    for (const auto& line : index->invalid_lines())
        check(!lib_git::invalid_line_text(line).empty(), "an invalid line must have a text");
}

void fuzz_packed_refs(Input input)
{
    packed_refs_of(input, lib_git::HashAlgorithm::Sha1);
}

void fuzz_packed_refs_sha256(Input input)
{
    packed_refs_of(input, lib_git::HashAlgorithm::Sha256);
}

// Ids are of `hash`, the repository's.
void reftable_of(Input input, lib_git::HashAlgorithm hash)
{
    const auto table = lib_git::ReftableTable::parse(input, hash);
    if (!table) return;
    // Every record the reader gives, whatever the bytes, has a valid name,
    // a valid target when symbolic, and comes in ascending order. A lookup
    // of its name goes through the index, which crafted bytes may make
    // disagree with the blocks: what it finds has that name, if anything.
    auto cursor = table->seek("");
    if (!cursor) return;
    lib_git::RefRecord record;
    std::string previous;
    for (bool first = true;; first = false) {
        const auto more = cursor->next(record);
        if (!more || !*more) break;
        check(lib_git::is_valid_symbolic_target(record.name), "a record must have a valid name");
        if (record.type == lib_git::RefValueType::Symbolic)
            check(lib_git::is_valid_symbolic_target(record.target),
                  "a symbolic record must name a valid target");
        check(first || previous < record.name, "records must come in ascending name order");
        previous = record.name;
        const auto found = table->find(record.name);
        if (found && *found) check((*found)->name == record.name, "a lookup finds only its name");
    }
    for (std::string_view key : {"HEAD", "refs/remotes/", "refs/heads/main", "~"}) {
        auto from = table->seek(key);
        if (!from) continue;
        const auto more = from->next(record);
        if (more && *more) check(record.name >= key, "a seek must land at or after its key");
    }
}

void fuzz_reftable(Input input)
{
    reftable_of(input, lib_git::HashAlgorithm::Sha1);
}

void fuzz_reftable_sha256(Input input)
{
    reftable_of(input, lib_git::HashAlgorithm::Sha256);
}

} // namespace vaskelo_fuzz
