#include "lib_git/packed_refs.hpp"

#include "lib_git/quote.hpp"
#include "lib_git/refname.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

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

// "<40 hex> <name>", with a valid reference name.
std::optional<PackedRef> parse_entry(std::string_view line)
{
    if (line.size() <= ObjectId::k_hex_size + 1 || line[ObjectId::k_hex_size] != ' ')
        return std::nullopt;
    const auto id = ObjectId::from_hex(line.substr(0, ObjectId::k_hex_size));
    const std::string_view name = line.substr(ObjectId::k_hex_size + 1);
    if (!id || !is_valid_ref_name(name)) return std::nullopt;
    return PackedRef{name, *id, std::nullopt};
}

bool by_name(const PackedRef& a, const PackedRef& b)
{
    return a.name < b.name;
}

} // namespace

std::string invalid_line_text(const InvalidPackedLine& line)
{
    return "Invalid reference in line " + std::to_string(line.number) + ": " +
           quoted_form(line.text);
}

Result<PackedRefIndex> PackedRefIndex::parse(std::string_view text)
{
    PackedRefIndex index;
    std::size_t number = 0;
    bool sorted = false;
    if (text.starts_with('#')) {
        const std::string_view header = next_line(text);
        number = 1;
        if (!header.starts_with(k_header_prefix))
            return fail("The header could not be parsed, even though first line started with '#'");
        sorted = has_trait(header.substr(k_header_prefix.size()), "sorted");
    }

    // A peeled line belongs to the entry on the line just before it.
    bool may_peel = false;
    while (!text.empty()) {
        const std::string_view line = next_line(text);
        ++number;
        if (line.starts_with('^')) {
            const auto peeled = ObjectId::from_hex(line.substr(1));
            if (may_peel && peeled) {
                index.m_entries.back().peeled = peeled;
            } else {
                index.m_invalid_lines.push_back({number, line});
            }
            may_peel = false;
            continue;
        }
        auto entry = parse_entry(line);
        may_peel = entry.has_value();
        if (entry) {
            index.m_entries.push_back(*entry);
        } else {
            index.m_invalid_lines.push_back({number, line});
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
            return fail("The packed-refs file did not have a header or wasn't sorted and could "
                        "not be iterated");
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

Result<PackedRefs> PackedRefs::load(const std::filesystem::path& path)
{
    PackedRefs refs;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return refs;

    auto file = MappedFile::open(path);
    if (!file) return fail("The buffer could not be opened or read", file.error());
    const Bytes bytes = file->bytes();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    auto index = PackedRefIndex::parse(text);
    if (!index) return std::unexpected(index.error());
    refs.m_file = std::move(*file);
    refs.m_index = std::move(*index);
    return refs;
}

} // namespace lib_git
