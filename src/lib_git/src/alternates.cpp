#include "lib_git/alternates.hpp"

#include "lib_git/file_access.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>

namespace lib_git {

namespace {

// Far more than any real list of directories.
constexpr std::uint64_t k_max_alternates_file_size = std::uint64_t{1} << 20;

// Undoes Git's C-style quoting of a path: "\" escapes for the usual control
// characters, the quote and the backslash, and three octal digits for any
// byte. nullopt when the line is not a well-formed quoted string.
std::optional<std::string> unquote_c_style(std::string_view line)
{
    if (line.empty() || line[0] != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == line.size()) return std::nullopt;
        switch (line[i]) {
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'v':
            out += '\v';
            break;
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        default: {
            if (i + 3 > line.size()) return std::nullopt;
            int value = 0;
            for (std::size_t k = i; k < i + 3; ++k) {
                if (line[k] < '0' || line[k] > '7') return std::nullopt;
                value = value * 8 + (line[k] - '0');
            }
            if (value > 0xff) return std::nullopt;
            out += static_cast<char>(value);
            i += 2;
        }
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> canonical_directory(const std::filesystem::path& path)
{
    auto canonical = real_path(path);
    if (!canonical || !lib_git::is_directory(*canonical)) return std::nullopt;
    return canonical;
}

// The directories found so far, in search order, with their canonical
// paths in a hash set: a file may list tens of thousands of directories, and
// a scan of the list for each of them would take seconds.
struct FoundDirectories {
    std::vector<std::filesystem::path> ordered;
    std::unordered_set<std::string> known;

    // False when `directory` (canonical) was found before.
    bool add(const std::filesystem::path& directory)
    {
        if (!known.insert(directory.string()).second) return false;
        ordered.push_back(directory);
        return true;
    }
};

void add_alternates_of(const std::filesystem::path& directory, int depth, FoundDirectories& found)
{
    if (depth > k_max_alternates_depth) return;
    const auto content =
        read_small_file(directory / "info" / "alternates", k_max_alternates_file_size);
    if (!content) return;
    for (const auto& listed : parse_alternates(*content, directory)) {
        const auto alternate = canonical_directory(listed);
        if (!alternate || !found.add(*alternate)) continue;
        add_alternates_of(*alternate, depth + 1, found);
    }
}

} // namespace

std::vector<std::filesystem::path> parse_alternates(std::string_view content,
                                                    const std::filesystem::path& objects_dir)
{
    std::vector<std::filesystem::path> paths;
    while (!content.empty()) {
        const auto end = content.find('\n');
        const std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
        if (line.empty() || line[0] == '#') continue;
        const auto unquoted = unquote_c_style(line);
        const std::filesystem::path path = unquoted ? *unquoted : std::string(line);
        paths.push_back(path.is_absolute() ? path : objects_dir / path);
    }
    return paths;
}

std::vector<std::filesystem::path> object_directories(const std::filesystem::path& objects_dir)
{
    // Cycles are recognised by canonical paths, the repository's own included.
    const auto own = canonical_directory(objects_dir);
    if (!own) return {objects_dir};
    FoundDirectories found;
    found.add(*own);
    add_alternates_of(*own, 0, found);
    found.ordered[0] = objects_dir;
    return std::move(found.ordered);
}

} // namespace lib_git
