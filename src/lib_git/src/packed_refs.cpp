#include "lib_git/packed_refs.hpp"

#include "lib_git/file_access.hpp"
#include "lib_git/quote.hpp"
#include "lib_git/refname.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace lib_git {

namespace {

constexpr std::string_view k_header_prefix = "# pack-refs with:";

// Cuts the next line, without its line feed, off the front of `text`. A last
// line without a line feed still counts as a line.
std::string_view next_line(std::string_view& text)
{
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

bool has_trait(std::string_view traits, std::string_view wanted)
{
    while (!traits.empty()) {
        const auto start = traits.find_first_not_of(' ');
        if (start == std::string_view::npos) return false;
        traits.remove_prefix(start);
        const auto end = traits.find(' ');
        if (traits.substr(0, end) == wanted) return true;
        traits.remove_prefix(end == std::string_view::npos ? traits.size() : end);
    }
    return false;
}

// "<hex id> <name>", an id of `hash` and a valid reference name. A reading
// that goes through the lines in order checks the names through its `run`;
// a lookup that lands on a line here and there checks each name whole.
std::optional<PackedRef> parse_entry(std::string_view line, HashAlgorithm hash,
                                     RefNameRun* run = nullptr)
{
    const std::size_t digits = hex_size(hash);
    if (line.size() <= digits + 1 || line[digits] != ' ') return std::nullopt;
    const auto id = ObjectId::from_hex(line.substr(0, digits), hash);
    const std::string_view name = line.substr(digits + 1);
    if (!id) return std::nullopt;
    if (!(run != nullptr ? run->is_valid(name) : is_valid_ref_name(name))) return std::nullopt;
    return PackedRef{name, *id, std::nullopt};
}

bool by_name(const PackedRef& a, const PackedRef& b)
{
    return a.name < b.name;
}

// What the header line promises about the order of the records.
enum class Order { Unknown, Unsorted, Sorted };

// Reads the header line off the front of `text`, when there is one.
Result<Order> read_header(std::string_view& text)
{
    if (!text.starts_with('#')) return Order::Unknown;
    const std::string_view header = next_line(text);
    if (!header.starts_with(k_header_prefix))
        return fail("The header could not be parsed, even though first line started with '#'");
    return has_trait(header.substr(k_header_prefix.size()), "sorted") ? Order::Sorted
                                                                      : Order::Unsorted;
}

Error out_of_order_error()
{
    return Error{"The packed-refs file did not have a header or wasn't sorted and could not be "
                 "iterated",
                 nullptr};
}

std::optional<ObjectId> peeled_line(std::string_view line, HashAlgorithm hash)
{
    if (!line.starts_with('^')) return std::nullopt;
    return ObjectId::from_hex(line.substr(1), hash);
}

enum class LineKind { Entry, Peeled, Invalid };

// Small, as one is made for every line read: an entry's name and id, or a
// peeled line's id.
struct ClassifiedLine {
    LineKind kind = LineKind::Invalid;
    std::string_view name = {}; // an Entry's
    ObjectId id = {};           // an Entry's, or a Peeled line's

    PackedRef entry() const { return PackedRef{name, id, std::nullopt}; }
};

// Tells what each line of the records is, met in file order: an entry, the
// peeled line of the entry just before it, or damage. Both the whole parse
// and the in-place search read their lines through one of these, so that
// they judge a line alike.
class LineClassifier {
public:
    // `after_entry`: the line before the first one given is an entry.
    explicit LineClassifier(HashAlgorithm hash, bool after_entry = false)
        : m_hash(hash), m_after_entry(after_entry)
    {
    }

    ClassifiedLine next(std::string_view line)
    {
        if (line.starts_with('^')) {
            const auto peeled = peeled_line(line, m_hash);
            if (!std::exchange(m_after_entry, false) || !peeled) return {};
            return {LineKind::Peeled, {}, *peeled};
        }
        const auto entry = parse_entry(line, m_hash, &m_names);
        m_after_entry = entry.has_value();
        if (!entry) return {};
        return {LineKind::Entry, entry->name, entry->id};
    }

private:
    HashAlgorithm m_hash;
    bool m_after_entry;
    RefNameRun m_names;
};

// Lines of a text addressed by the offset of their first byte.
std::size_t line_end(std::string_view text, std::size_t pos)
{
    const auto end = text.find('\n', pos);
    return end == std::string_view::npos ? text.size() : end;
}

std::size_t next_line_start(std::string_view text, std::size_t pos)
{
    return std::min(line_end(text, pos) + 1, text.size());
}

std::string_view line_at(std::string_view text, std::size_t pos)
{
    return text.substr(pos, line_end(text, pos) - pos);
}

// The start of the line that holds the byte at `pos`.
std::size_t line_start(std::string_view text, std::size_t pos)
{
    if (pos == 0) return 0;
    // memrchr, since a damaged file may hold a line of hundreds of MB.
    const auto* newline = static_cast<const char*>(::memrchr(text.data(), '\n', pos));
    return newline == nullptr ? 0 : static_cast<std::size_t>(newline - text.data()) + 1;
}

// Numbers the lines of the records, the header being line 1. Only damaged
// lines need a number, and they are met in order, so counting goes on from
// the last one.
class LineNumbers {
public:
    explicit LineNumbers(std::string_view text) : m_text(text) {}

    std::size_t at(std::size_t pos)
    {
        m_number += static_cast<std::size_t>(
            std::count(m_text.begin() + static_cast<std::ptrdiff_t>(m_counted),
                       m_text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
        m_counted = pos;
        return m_number;
    }

private:
    std::string_view m_text;
    std::size_t m_counted = 0;
    std::size_t m_number = 2;
};

// An entry line holds at least an id's hexadecimal digits, a space, a name
// of one byte and a line feed.
constexpr std::size_t shortest_entry_line(HashAlgorithm hash)
{
    return hex_size(hash) + 3;
}

// A range is sized up front from its bytes, but only up to this many entries:
// bytes that turn out to be damage (a hole of zeros, say) must not reserve
// memory for entries that are not there. Larger ranges grow as they are read.
constexpr std::size_t k_max_reserved_entries = std::size_t{1} << 16;

// The smallest name above every name that begins with `prefix`: its last
// byte that can be raised, raised, and what follows that byte dropped;
// nullopt when there is none (every byte is 0xff).
std::optional<std::string> prefix_successor(std::string_view prefix)
{
    std::string successor(prefix);
    while (!successor.empty() && static_cast<unsigned char>(successor.back()) == 0xff)
        successor.pop_back();
    if (successor.empty()) return std::nullopt;
    successor.back() = static_cast<char>(static_cast<unsigned char>(successor.back()) + 1);
    return successor;
}

} // namespace

std::string invalid_line_text(const InvalidPackedLine& line)
{
    return "Invalid reference in line " + std::to_string(line.number) + ": " +
           quoted_form(line.text);
}

std::string unlisted_lines_text(std::size_t count, const std::filesystem::path& path)
{
    return std::to_string(count) + " more invalid lines in " + quoted_form(path.string()) +
           " were not shown";
}

Result<PackedRefIndex> PackedRefIndex::parse(std::string_view text, HashAlgorithm hash)
{
    PackedRefIndex index;
    LIB_GIT_TRY_ASSIGN(const Order order, read_header(text));
    const bool sorted = order == Order::Sorted;
    std::size_t number = order == Order::Unknown ? 0 : 1;

    LineClassifier lines(hash);
    while (!text.empty()) {
        const std::string_view line = next_line(text);
        ++number;
        const ClassifiedLine classified = lines.next(line);
        switch (classified.kind) {
        case LineKind::Entry:
            index.m_entries.push_back(classified.entry());
            break;
        case LineKind::Peeled:
            index.m_entries.back().peeled = classified.id;
            break;
        case LineKind::Invalid:
            index.m_invalid_lines.add({number, line});
            break;
        }
    }

    auto& entries = index.m_entries;
    const auto out_of_order = [](const PackedRef& a, const PackedRef& b) {
        return !(a.name < b.name);
    };
    if (sorted) {
        // Lookups rely on the promised order, so a file that breaks it is
        // refused rather than read wrongly.
        if (std::adjacent_find(entries.begin(), entries.end(), out_of_order) != entries.end())
            return std::unexpected(out_of_order_error());
    } else {
        std::stable_sort(entries.begin(), entries.end(), by_name);
        const auto same_name = [](const PackedRef& a, const PackedRef& b) {
            return a.name == b.name;
        };
        entries.erase(std::unique(entries.begin(), entries.end(), same_name), entries.end());
    }
    return index;
}

const PackedRef* PackedRefIndex::find(std::string_view name) const
{
    const auto it = std::lower_bound(
        m_entries.begin(), m_entries.end(), name,
        [](const PackedRef& entry, std::string_view wanted) { return entry.name < wanted; });
    if (it == m_entries.end() || it->name != name) return nullptr;
    return &*it;
}

std::span<const PackedRef> PackedRefIndex::with_prefix(std::string_view prefix) const
{
    const auto first = std::lower_bound(
        m_entries.begin(), m_entries.end(), prefix,
        [](const PackedRef& entry, std::string_view wanted) { return entry.name < wanted; });
    const auto last = std::find_if(first, m_entries.end(), [prefix](const PackedRef& entry) {
        return !entry.name.starts_with(prefix);
    });
    return {first, last};
}

// The first line start F such that every entry before F sorts before `key`
// and the first entry from F on does not. Lines that are no entry (peeled
// lines, damaged lines) are passed over; the promised order is trusted here
// and checked where the records are read.
std::size_t SortedPackedRecords::lower_bound(std::string_view key) const
{
    std::size_t low = 0;
    std::size_t high = m_text.size();
    while (low < high) {
        const std::size_t probe = line_start(m_text, low + (high - low) / 2);
        std::size_t pos = probe;
        std::optional<PackedRef> entry;
        while (pos < high && !(entry = parse_entry(line_at(m_text, pos), m_hash)))
            pos = next_line_start(m_text, pos);
        if (!entry) {
            high = probe;
        } else if (entry->name < key) {
            low = next_line_start(m_text, pos);
        } else {
            high = pos;
        }
    }
    return low;
}

// The start of the last entry line before `pos`, or `pos` itself when there
// is none.
std::size_t SortedPackedRecords::previous_entry_start(std::size_t pos) const
{
    for (std::size_t line = pos; line > 0;) {
        line = line_start(m_text, line - 1);
        if (parse_entry(line_at(m_text, line), m_hash)) return line;
    }
    return pos;
}

Result<PackedRange> SortedPackedRecords::with_prefix(std::string_view prefix) const
{
    PackedRange range{PackedRefList(m_hash), {}, 0};
    InvalidLines invalid;
    LineNumbers numbers(m_text);
    // Damaged lines past the listed ones are counted, not numbered.
    const auto add_invalid = [&](std::size_t pos, std::string_view line) {
        if (invalid.listed.size() < k_max_listed_invalid_lines) {
            invalid.add({numbers.at(pos), line});
        } else {
            ++invalid.unlisted;
        }
    };
    const std::size_t first = lower_bound(prefix);
    // The names that begin with `prefix` end before the first name not below
    // its successor; their bytes bound how many entries the range can hold.
    const auto successor = prefix_successor(prefix);
    const std::size_t end = successor ? lower_bound(*successor) : m_text.size();
    if (end > first)
        range.entries.reserve(
            std::min((end - first) / shortest_entry_line(m_hash) + 1, k_max_reserved_entries));
    // Reading starts at the entry before the range, so that the lines after
    // it are judged as they would be in a whole parse: its own peeled line
    // is no damage, anything else up to the range is.
    std::size_t pos = previous_entry_start(first);
    LineClassifier lines(m_hash, pos != first);
    if (pos != first) pos = next_line_start(m_text, pos);
    bool peel_in_range = false;
    for (; pos < m_text.size(); pos = next_line_start(m_text, pos)) {
        const std::string_view line = line_at(m_text, pos);
        const ClassifiedLine classified = lines.next(line);
        if (classified.kind == LineKind::Peeled) {
            if (peel_in_range) range.entries.set_last_peeled(classified.id);
            continue;
        }
        peel_in_range = false;
        if (classified.kind == LineKind::Invalid) {
            add_invalid(pos, line);
            continue;
        }
        const std::string_view name = classified.name;
        if (!name.starts_with(prefix)) {
            if (name < prefix) return std::unexpected(out_of_order_error());
            break;
        }
        if (!range.entries.empty() && !(range.entries.name_at(range.entries.size() - 1) < name))
            return std::unexpected(out_of_order_error());
        range.entries.push_back(name, classified.id);
        peel_in_range = true;
    }
    range.invalid_lines = std::move(invalid.listed);
    range.unlisted_invalid_lines = invalid.unlisted;
    return range;
}

std::optional<PackedRef> SortedPackedRecords::find(std::string_view name) const
{
    for (std::size_t pos = lower_bound(name); pos < m_text.size();
         pos = next_line_start(m_text, pos)) {
        auto entry = parse_entry(line_at(m_text, pos), m_hash);
        if (!entry) continue;
        if (entry->name != name) return std::nullopt;
        const std::size_t next = next_line_start(m_text, pos);
        if (next < m_text.size()) entry->peeled = peeled_line(line_at(m_text, next), m_hash);
        return entry;
    }
    return std::nullopt;
}

Result<PackedRefs> PackedRefs::load(const std::filesystem::path& path, HashAlgorithm hash,
                                    const std::function<void()>& before_open)
{
    PackedRefs refs;
    refs.m_hash = hash;
    if (before_open) before_open();
    // Whether the file is there is decided by the open alone: a file found
    // by one call and opened by another may be gone in between.
    auto file = MappedFile::map(path);
    if (!file && is_missing_error(file.error())) return refs;
    if (!file)
        return fail("The buffer could not be opened or read",
                    Error{map_failure_text(file.error()), nullptr});
    const Bytes bytes = file->bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string_view records = text;
    LIB_GIT_TRY_ASSIGN(const Order order, read_header(records));
    if (order == Order::Sorted) {
        refs.m_sorted = SortedPackedRecords(records, hash);
    } else {
        LIB_GIT_TRY_ASSIGN(refs.m_index, PackedRefIndex::parse(text, hash));
    }
    refs.m_file = std::move(*file);
    return refs;
}

Result<PackedRange> PackedRefs::with_prefix(std::string_view prefix) const
{
    if (m_sorted) return m_sorted->with_prefix(prefix);
    PackedRefList entries(m_hash);
    for (const PackedRef& entry : m_index.with_prefix(prefix)) entries.push_back(entry);
    const auto invalid = m_index.invalid_lines();
    return PackedRange{
        std::move(entries), {invalid.begin(), invalid.end()}, m_index.unlisted_invalid_lines()};
}

std::optional<PackedRef> PackedRefs::find(std::string_view name) const
{
    if (m_sorted) return m_sorted->find(name);
    const PackedRef* entry = m_index.find(name);
    if (entry == nullptr) return std::nullopt;
    return *entry;
}

Result<const PackedRefs*> PackedRefsSnapshot::get()
{
    if (!m_refs) {
        // Taken first, so that a file replaced during the read reads as
        // changed, never the other way round.
        m_stamp = file_stamp(m_path);
        LIB_GIT_TRY_ASSIGN(m_refs, PackedRefs::load(m_path, m_hash, m_before_read));
    }
    return &*m_refs;
}

Result<std::optional<PackedRef>> PackedRefsSnapshot::find_current(std::string_view name)
{
    LIB_GIT_TRY_ASSIGN(const PackedRefs* const snapshot, get());
    const FileStamp now = file_stamp(m_path);
    if (now == m_stamp) return snapshot->find(name);
    LIB_GIT_TRY_ASSIGN(const PackedRefs* const current, reread(now));
    return current->find(name);
}

PackedRefList PackedRefsSnapshot::current_range_if_changed(std::string_view prefix)
{
    const FileStamp now = file_stamp(m_path);
    if (!m_refs || now == m_stamp) return PackedRefList(m_hash);
    const auto current = reread(now);
    if (!current) return PackedRefList(m_hash);
    auto range = (*current)->with_prefix(prefix);
    if (!range) return PackedRefList(m_hash);
    return std::move(range->entries);
}

Result<const PackedRefs*> PackedRefsSnapshot::reread(const FileStamp& now)
{
    if (!m_current || now != m_current_stamp) {
        m_current.reset();
        m_current_stamp = now;
        LIB_GIT_TRY_ASSIGN(m_current, PackedRefs::load(m_path, m_hash, m_before_read));
    }
    return &*m_current;
}

} // namespace lib_git
