// The packed-references file: many references in one text file.
//
// Format: an optional header line "# pack-refs with: <traits>", then one line
// "<40 hex> <full name>" per reference, each optionally followed by a line
// "^<40 hex>" naming the first object that is not a tag when the reference
// points to an annotated tag. The trait "sorted" promises names in strictly
// ascending byte order; without it the entries are sorted here.
#pragma once

#include "lib_git/error.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/object_id.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lib_git {

struct PackedRef {
    std::string_view name; // points into the parsed text
    ObjectId id;
    std::optional<ObjectId> peeled;
};

// A line that is neither a reference nor a peeled line of one. It does not
// make the whole file unusable; it is reported when references are listed.
struct InvalidPackedLine {
    std::size_t number;    // counted from 1, the header included
    std::string_view text; // without its line feed
};

// "Invalid reference in line <number>: <text in quoted form>"
std::string invalid_line_text(const InvalidPackedLine& line);

// The parsed entries of a packed-references text. Names and invalid lines
// point into the text, which must outlive this value.
class PackedRefIndex {
public:
    // Fails only when the file as a whole cannot be used: a header line that
    // is not "# pack-refs with:", or a file whose header promises an order
    // that its entries break.
    static Result<PackedRefIndex> parse(std::string_view text);

    const PackedRef* find(std::string_view name) const;
    // The entries whose names begin with `prefix`, in name order.
    std::span<const PackedRef> with_prefix(std::string_view prefix) const;
    std::span<const PackedRef> entries() const { return m_entries; }
    std::span<const InvalidPackedLine> invalid_lines() const { return m_invalid_lines; }

private:
    std::vector<PackedRef> m_entries;
    std::vector<InvalidPackedLine> m_invalid_lines;
};

// The packed-references file of a repository, mapped and parsed once.
class PackedRefs {
public:
    // A missing file gives an empty set; a file that exists but cannot be
    // read, or does not parse as a whole, gives an error.
    static Result<PackedRefs> load(const std::filesystem::path& path);

    const PackedRefIndex& index() const { return m_index; }

private:
    MappedFile m_file;
    PackedRefIndex m_index;
};

} // namespace lib_git
