#include "lib_git/loose_refs.hpp"

#include "lib_git/file_access.hpp"
#include "lib_git/quote.hpp"
#include "lib_git/refname.hpp"

#include <algorithm>
#include <optional>

namespace lib_git {

namespace {

// A loose reference holds an id or one reference name; names are bounded by
// the file system's path length, so anything larger is damage.
constexpr std::uint64_t k_max_loose_ref_size = 64 * 1024;

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trim_start(std::string_view text)
{
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view trim_end(std::string_view text)
{
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// Where a symbolic link below the references may lead: inside the base
// directory, by real path. git follows any link, but one link to /usr or /
// in an unpacked archive would make every run there read whole trees.
class LinkBound {
public:
    explicit LinkBound(const std::filesystem::path& base_dir) : m_base_dir(base_dir) {}

    // Whether the link at `path` leads to a file or directory outside the
    // base directory. A dangling link leads nowhere, so not out.
    bool leads_out(const std::filesystem::path& path)
    {
        const auto target = real_path(path);
        if (!target) return false;
        if (!m_root) m_root = real_path(m_base_dir).value_or(std::filesystem::path());
        const std::string& root = m_root->native();
        const std::string& inside = target->native();
        if (root.empty() || !inside.starts_with(root)) return true;
        return inside.size() != root.size() && root.back() != '/' && inside[root.size()] != '/';
    }

private:
    const std::filesystem::path& m_base_dir;
    std::optional<std::filesystem::path> m_root; // found at the first link
};

// Lists one directory into `listing`, queueing its subdirectories on
// `pending`. Returns the errno when the directory cannot be read, else 0.
int list_refs_in(const std::filesystem::path& base_dir, const std::string& dir_name,
                 LinkBound& bound, LooseRefListing& listing, std::vector<std::string>& pending)
{
    auto entries = list_directory(base_dir / dir_name);
    if (!entries) return entries.error();
    // Every name here shares the directory's, checked once.
    RefNameRun run;
    for (DirectoryEntry& entry : *entries) {
        std::string name = dir_name + entry.name;
        if (entry.link && run.is_valid(name) && bound.leads_out(base_dir / name)) {
            listing.links_leading_out.push_back(std::move(name));
            continue;
        }
        switch (entry.kind) {
        case FileKind::Directory:
            if (is_valid_ref_component(entry.name)) pending.push_back(name + '/');
            break;
        case FileKind::Regular:
            if (run.is_valid(name)) listing.names.push_back(std::move(name));
            break;
        case FileKind::Other:
            break;
        }
    }
    return 0;
}

// The first directory on the way to `dir_name` (such as "refs/remotes/")
// that is a link leading out of the base directory, as a name without the
// trailing '/'; nullopt when the walk may start there.
std::optional<std::string> start_link_leading_out(const std::filesystem::path& base_dir,
                                                  std::string_view dir_name, LinkBound& bound)
{
    for (std::size_t end = dir_name.find('/'); end != std::string_view::npos;
         end = dir_name.find('/', end + 1)) {
        const std::string name(dir_name.substr(0, end));
        const auto info = link_info(base_dir / name);
        if (!info) return std::nullopt; // missing: the walk finds nothing
        if (info->kind == FileKind::Other && bound.leads_out(base_dir / name)) return name;
    }
    return std::nullopt;
}

// `base_dir / name` spelled as a string, as the path operator spells it for
// a relative reference name, without splitting it into components: a run
// over many loose references builds one for each.
std::string path_below(const std::filesystem::path& base_dir, std::string_view name)
{
    std::string path = base_dir.native();
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

} // namespace

std::optional<RefTarget> parse_loose_ref(std::string_view content, HashAlgorithm hash)
{
    content = trim_end(content);
    if (content.starts_with("ref:")) {
        const std::string_view target = trim_start(content.substr(4));
        if (!is_valid_symbolic_target(target)) return std::nullopt;
        return RefTarget{std::string(target)};
    }
    const std::size_t digits = hex_size(hash);
    if (content.size() > digits && !is_space(content[digits])) return std::nullopt;
    const auto id = ObjectId::from_hex(content.substr(0, digits), hash);
    if (!id) return std::nullopt;
    return RefTarget{*id};
}

Result<std::optional<RefTarget>> read_loose_ref(const std::filesystem::path& base_dir,
                                                std::string_view name, HashAlgorithm hash)
{
    StorageDevice unknown;
    return read_loose_ref(base_dir, name, hash, unknown);
}

Result<std::optional<RefTarget>> read_loose_ref(const std::filesystem::path& base_dir,
                                                std::string_view name, HashAlgorithm hash,
                                                StorageDevice& known)
{
    const std::string path = path_below(base_dir, name);
    const auto content = read_small_file(path.c_str(), k_max_loose_ref_size, known);
    if (!content) {
        // A directory there holds longer names, and this one is none.
        const ReadFailureKind kind = content.error().kind;
        if (kind == ReadFailureKind::Missing || kind == ReadFailureKind::Directory)
            return std::nullopt;
        return fail("The ref file " + quoted_form(path) + " could not be read in full");
    }
    auto target = parse_loose_ref(*content, hash);
    if (!target)
        return fail("The reference at \"" + std::string(name) + "\" could not be instantiated");
    return target;
}

Result<LooseRefListing> list_loose_refs(const std::filesystem::path& base_dir,
                                        std::string_view dir_name)
{
    LooseRefListing listing;
    LinkBound bound(base_dir);
    if (auto link = start_link_leading_out(base_dir, dir_name, bound)) {
        listing.links_leading_out.push_back(std::move(*link));
        return listing;
    }
    std::vector<std::string> pending;
    const int start_error = list_refs_in(base_dir, std::string(dir_name), bound, listing, pending);
    if (is_missing_error(start_error)) return LooseRefListing{};
    if (start_error != 0) return fail(os_error_text(start_error));

    // Depth first with an explicit stack, so that deep nesting costs memory,
    // not call stack.
    while (!pending.empty()) {
        const std::string dir_name_below = std::move(pending.back());
        pending.pop_back();
        const int error = list_refs_in(base_dir, dir_name_below, bound, listing, pending);
        if (error != 0 && !is_missing_error(error))
            listing.unreadable_dirs.push_back(dir_name_below);
    }
    std::sort(listing.names.begin(), listing.names.end());
    std::sort(listing.unreadable_dirs.begin(), listing.unreadable_dirs.end());
    std::sort(listing.links_leading_out.begin(), listing.links_leading_out.end());
    return listing;
}

} // namespace lib_git
