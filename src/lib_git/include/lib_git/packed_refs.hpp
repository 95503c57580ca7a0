// The packed-references file: many references in one text file.
//
// Format: an optional header line "# pack-refs with: <traits>", then one line
// "<hex id> <full name>" per reference, each optionally followed by a line
// "^<hex id>" naming the first object that is not a tag when the reference
// points to an annotated tag. Ids are of the repository's hash (40 or 64
// digits); one of the other hash makes its line damaged. The trait "sorted" promises names in
// strictly ascending byte order; without it the entries are sorted here.
#pragma once

#include "lib_git/error.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/object_id.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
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

// At most this many damaged lines of one file are kept with their text;
// the rest are only counted, so that a file of millions of damaged lines
// costs no more memory, and shows no more lines, than one of a hundred.
inline constexpr std::size_t k_max_listed_invalid_lines = 100;

// "Invalid reference in line <number>: <text in quoted form>"
std::string invalid_line_text(const InvalidPackedLine& line);

// "<count> more invalid lines in <path in quoted form> were not shown"
std::string unlisted_lines_text(std::size_t count, const std::filesystem::path& path);

// The damaged lines of a file, or of a range of it, in file order: the
// first k_max_listed_invalid_lines with their text, the others counted.
struct InvalidLines {
    std::vector<InvalidPackedLine> listed;
    std::size_t unlisted = 0;

    void add(const InvalidPackedLine& line)
    {
        if (listed.size() < k_max_listed_invalid_lines) {
            listed.push_back(line);
        } else {
            ++unlisted;
        }
    }
};

// The parsed entries of a packed-references text. Names and invalid lines
// point into the text, which must outlive this value.
class PackedRefIndex {
public:
    // Fails only when the file as a whole cannot be used: a header line that
    // is not "# pack-refs with:", or a file whose header promises an order
    // that its entries break.
    static Result<PackedRefIndex> parse(std::string_view text, HashAlgorithm hash);

    const PackedRef* find(std::string_view name) const;
    // The entries whose names begin with `prefix`, in name order.
    std::span<const PackedRef> with_prefix(std::string_view prefix) const;
    std::span<const PackedRef> entries() const { return m_entries; }
    std::span<const InvalidPackedLine> invalid_lines() const { return m_invalid_lines.listed; }
    // How many damaged lines there are beyond invalid_lines().
    std::size_t unlisted_invalid_lines() const { return m_invalid_lines.unlisted; }

private:
    std::vector<PackedRef> m_entries;
    InvalidLines m_invalid_lines;
};

// Entries in the order they were added, each kept at its hash's id size: a
// range of 100,000 SHA-1 references costs 64 bytes each, as it would if ids
// had one size. An entry is handed out as a PackedRef value.
class PackedRefList {
public:
    explicit PackedRefList(HashAlgorithm hash = HashAlgorithm::Sha1) : m_hash(hash) {}

    std::size_t size() const
    {
        return m_hash == HashAlgorithm::Sha256 ? m_long.size() : m_short.size();
    }
    bool empty() const { return size() == 0; }
    PackedRef operator[](std::size_t i) const
    {
        return m_hash == HashAlgorithm::Sha256 ? m_long[i].value(m_hash) : m_short[i].value(m_hash);
    }
    std::string_view name_at(std::size_t i) const
    {
        return m_hash == HashAlgorithm::Sha256 ? m_long[i].name : m_short[i].name;
    }
    ObjectId id_at(std::size_t i) const
    {
        return m_hash == HashAlgorithm::Sha256 ? ObjectId::from_raw(m_long[i].id.data(), m_hash)
                                               : ObjectId::from_raw(m_short[i].id.data(), m_hash);
    }
    bool has_peeled(std::size_t i) const
    {
        return m_hash == HashAlgorithm::Sha256 ? m_long[i].has_peeled : m_short[i].has_peeled;
    }
    // The peeled id of an entry that has_peeled().
    ObjectId peeled_at(std::size_t i) const
    {
        return m_hash == HashAlgorithm::Sha256
                   ? ObjectId::from_raw(m_long[i].peeled.data(), m_hash)
                   : ObjectId::from_raw(m_short[i].peeled.data(), m_hash);
    }

    // `entry` holds ids of the list's hash.
    void push_back(const PackedRef& entry)
    {
        if (m_hash == HashAlgorithm::Sha256)
            m_long.push_back(Stored<k_sha256_size>::of(entry));
        else
            m_short.push_back(Stored<k_sha1_size>::of(entry));
    }
    // An entry without a peeled id; `id` is of the list's hash.
    void push_back(std::string_view name, const ObjectId& id)
    {
        if (m_hash == HashAlgorithm::Sha256)
            m_long.push_back(Stored<k_sha256_size>::of(name, id));
        else
            m_short.push_back(Stored<k_sha1_size>::of(name, id));
    }
    // Records the peeled id of the entry added last.
    void set_last_peeled(const ObjectId& peeled)
    {
        if (m_hash == HashAlgorithm::Sha256)
            m_long.back().set_peeled(peeled);
        else
            m_short.back().set_peeled(peeled);
    }
    void reserve(std::size_t count)
    {
        if (m_hash == HashAlgorithm::Sha256)
            m_long.reserve(count);
        else
            m_short.reserve(count);
    }

    // Iterates over PackedRef values, for range-for loops.
    class Iterator {
    public:
        Iterator(const PackedRefList& list, std::size_t index) : m_list(&list), m_index(index) {}
        PackedRef operator*() const { return (*m_list)[m_index]; }
        Iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_index == other.m_index; }

    private:
        const PackedRefList* m_list;
        std::size_t m_index;
    };
    Iterator begin() const { return {*this, 0}; }
    Iterator end() const { return {*this, size()}; }

    // An entry as kept: its ids are `Size` bytes.
    template <std::size_t Size> struct Stored {
        std::string_view name;
        std::array<std::uint8_t, Size> id;
        std::array<std::uint8_t, Size> peeled;
        bool has_peeled;

        static Stored of(const PackedRef& entry)
        {
            Stored stored = of(entry.name, entry.id);
            if (entry.peeled) stored.set_peeled(*entry.peeled);
            return stored;
        }
        static Stored of(std::string_view name, const ObjectId& id)
        {
            Stored stored{name, {}, {}, false};
            std::memcpy(stored.id.data(), id.bytes.data(), Size);
            return stored;
        }
        void set_peeled(const ObjectId& id)
        {
            std::memcpy(peeled.data(), id.bytes.data(), Size);
            has_peeled = true;
        }
        PackedRef value(HashAlgorithm hash) const
        {
            PackedRef entry{name, id_of(id, hash), std::nullopt};
            if (has_peeled) entry.peeled = id_of(peeled, hash);
            return entry;
        }
        // The id of `bytes`, copied at the constant size.
        static ObjectId id_of(const std::array<std::uint8_t, Size>& bytes, HashAlgorithm hash)
        {
            ObjectId result;
            result.hash = hash;
            std::memcpy(result.bytes.data(), bytes.data(), Size);
            return result;
        }
    };

    // Calls `visit` with the entries as kept, a span of Stored of the
    // list's id size, so that a loop over many entries is compiled for it.
    template <class Visit> decltype(auto) with_stored(const Visit& visit) const
    {
        if (m_hash == HashAlgorithm::Sha256)
            return visit(std::span<const Stored<k_sha256_size>>(m_long));
        return visit(std::span<const Stored<k_sha1_size>>(m_short));
    }

private:
    HashAlgorithm m_hash;
    std::vector<Stored<k_sha1_size>> m_short;
    std::vector<Stored<k_sha256_size>> m_long;
};

// The entries of one name prefix, in name order, with the damaged lines that
// may stand in the place of one of them: the first of those with their text,
// the count of the others.
struct PackedRange {
    PackedRefList entries;
    std::vector<InvalidPackedLine> invalid_lines;
    std::size_t unlisted_invalid_lines = 0;
};

// The records of a file whose header promises the "sorted" trait, searched
// in place: only the lines a lookup lands on are parsed and checked, so a
// file of many references costs little when only a few of them are asked.
class SortedPackedRecords {
public:
    SortedPackedRecords() = default;
    // `records` is the text after the header line, which was line 1; its
    // ids are of `hash`.
    SortedPackedRecords(std::string_view records, HashAlgorithm hash)
        : m_text(records), m_hash(hash)
    {
    }

    // The entries whose names begin with `prefix`. Invalid lines count as
    // part of the range when they lie between the last entry before it and
    // the first entry after it. Fails when the entries met there break the
    // promised order.
    Result<PackedRange> with_prefix(std::string_view prefix) const;
    std::optional<PackedRef> find(std::string_view name) const;

private:
    std::size_t lower_bound(std::string_view key) const;
    std::size_t previous_entry_start(std::size_t pos) const;

    std::string_view m_text;
    HashAlgorithm m_hash = HashAlgorithm::Sha1;
};

// The packed-references file of a repository, mapped once. A sorted file is
// searched in place; any other is parsed and sorted whole.
class PackedRefs {
public:
    // A missing file gives an empty set, and so does one that vanishes as
    // it is opened: git may delete it at any moment. A file that exists but
    // cannot be read, or whose header does not parse, gives an error.
    // `before_open`, when given, runs just before the file is opened.
    static Result<PackedRefs> load(const std::filesystem::path& path, HashAlgorithm hash,
                                   const std::function<void()>& before_open = {});

    // See SortedPackedRecords::with_prefix(). For a file parsed whole, every
    // invalid line is part of every range: its place in the order is unknown.
    Result<PackedRange> with_prefix(std::string_view prefix) const;
    std::optional<PackedRef> find(std::string_view name) const;

private:
    MappedFile m_file;
    HashAlgorithm m_hash = HashAlgorithm::Sha1;
    std::optional<SortedPackedRecords> m_sorted;
    PackedRefIndex m_index;
};

// The packed-references file of one reference store, read when first needed
// and then kept: every view of the store sees the same snapshot. A name
// whose loose file went away since is looked up in the file as it is now,
// read a second time only when it has been replaced.
class PackedRefsSnapshot {
public:
    // `before_read` runs before each read of the file, just before it is
    // opened; it may be empty. Its ids are of `hash`.
    PackedRefsSnapshot(std::filesystem::path path, HashAlgorithm hash,
                       std::function<void()> before_read)
        : m_path(std::move(path)), m_hash(hash), m_before_read(std::move(before_read))
    {
    }

    const std::filesystem::path& path() const { return m_path; }

    // The snapshot, read on the first call.
    Result<const PackedRefs*> get();

    // The entry `name` as the file holds it now, for a name with no loose
    // file: the snapshot's while the file is the one it was read from,
    // otherwise that of a second read, kept while the file stays as it is.
    Result<std::optional<PackedRef>> find_current(std::string_view name);

    // The entries below `prefix` of the file as it is now, when it is no
    // longer the one the snapshot was read from; none while it is, or when
    // the new file cannot be read.
    PackedRefList current_range_if_changed(std::string_view prefix);

private:
    // The file as it is at `now`: read again, unless the last second read
    // was of this same file.
    Result<const PackedRefs*> reread(const FileStamp& now);

    std::filesystem::path m_path;
    HashAlgorithm m_hash;
    std::function<void()> m_before_read;
    std::optional<PackedRefs> m_refs;
    FileStamp m_stamp;
    std::optional<PackedRefs> m_current;
    FileStamp m_current_stamp;
};

} // namespace lib_git
