/*
 * Reads the "shallow" file of a repository's common directory into a sorted list of commit ids
 * without duplicates, which is_shallow then searches by bisection. A missing file gives an empty
 * list, while a file that cannot be read or a line that is not an id fails the whole read.
 */
#include "lib_git/shallow.hpp"

#include "lib_git/file_access.hpp"

#include <algorithm>

namespace lib_git {

namespace {

// 41 or 65 bytes a line: far more boundary commits than any real clone has.
constexpr std::uint64_t k_max_shallow_file_size = 64 << 20;

} // namespace

bool is_shallow(std::span<const ObjectId> shallow, const ObjectId& id)
{
    return !shallow.empty() && std::binary_search(shallow.begin(), shallow.end(), id);
}

Result<std::vector<ObjectId>> parse_shallow(std::string_view content, HashAlgorithm hash)
{
    std::vector<ObjectId> ids;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        // The last line may lack its newline: `end` is then npos, the line is all that is left,
        // and dropping the whole content ends the loop.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto id = ObjectId::from_hex(line, hash);
        if (!id) return fail("Could not decode a line in shallow file as hex-encoded object hash");
        ids.push_back(*id);
    }
    // The binary search in is_shallow needs this order, and std::unique drops only duplicates that
    // stand next to each other.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

Result<std::vector<ObjectId>> read_shallow(const std::filesystem::path& common_dir,
                                           HashAlgorithm hash)
{
    auto content = read_small_file(common_dir / "shallow", k_max_shallow_file_size);
    if (!content) {
        if (content.error().kind == ReadFailureKind::Missing) return std::vector<ObjectId>{};
        return fail("Could not open shallow file for reading");
    }
    return parse_shallow(*content, hash);
}

} // namespace lib_git
