#include "lib_git/discover.hpp"

#include "lib_git/file_access.hpp"
#include "lib_git/loose_refs.hpp"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace lib_git {

namespace {

// Messages name the start directory as the user gave it: always ".".
constexpr std::string_view k_start = ".";

// HEAD holds one reference name or one id.
constexpr std::uint64_t k_max_head_size = 64 * 1024;

std::string inaccessible_text(std::string_view directory)
{
    return "Failed to access a directory, or path is not a directory: '" + std::string(directory) +
           "'";
}

std::string not_found_text()
{
    return "Could not find a git repository in '" + std::string(k_start) +
           "' or in any of its parents";
}

std::string device_limit_text(std::string_view limit)
{
    return not_found_text() + " within device limits below '" + std::string(limit) + "'";
}

// A path read from a file ends at its first NUL, as it would for the system.
std::string_view up_to_nul(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

std::string_view trim_end(std::string_view text, std::string_view blanks)
{
    const auto end = text.find_last_not_of(blanks);
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// The Git directory named by the `.git` link file `file`, relative to the
// directory holding the file unless absolute. Like Git, the target is taken
// as its real path, so that "gitdir:" conditions of the configuration see the
// same path whichever link led there.
std::optional<std::filesystem::path> read_git_link(const std::filesystem::path& file)
{
    const auto content = read_small_file(file, k_max_link_file_size);
    if (!content) return std::nullopt;
    const auto text = parse_git_link(*content);
    if (!text) return std::nullopt;
    return real_path(file.parent_path() / *text);
}

// During the search a `commondir` that cannot be read counts as absent; the
// open reads it again and reports why it could not.
std::filesystem::path common_dir_for_search(const std::filesystem::path& git_dir)
{
    const auto content = read_small_file(git_dir / "commondir", k_max_link_file_size);
    if (!content) return git_dir;
    return common_dir_from(git_dir, *content);
}

// What a reftable repository's HEAD file holds so that older git refuses
// it: the references, HEAD among them, are in the tables.
// Its line feed may be missing.
constexpr std::string_view k_reftable_head_stub = "ref: refs/heads/.invalid";

enum class HeadFile { Invalid, Valid, ReftableStub };

HeadFile head_file_of(const std::filesystem::path& git_dir)
{
    const auto content = read_small_file(git_dir / "HEAD", k_max_head_size);
    if (!content) return HeadFile::Invalid;
    const std::string_view text(*content);
    if (text == k_reftable_head_stub || (text.starts_with(k_reftable_head_stub) &&
                                         text.substr(k_reftable_head_stub.size()) == "\n"))
        return HeadFile::ReftableStub;
    // The format is not known yet: as in git, an id of either hash will do.
    const bool valid = parse_loose_ref(*content, HashAlgorithm::Sha1).has_value() ||
                       parse_loose_ref(*content, HashAlgorithm::Sha256).has_value();
    return valid ? HeadFile::Valid : HeadFile::Invalid;
}

// The candidate that stands for a directory's `.git` entry.
std::string git_entry_of(const std::string& directory)
{
    if (directory == ".") return ".git";
    if (directory == "/") return "/.git";
    if (directory.ends_with("/.git")) return directory;
    return directory + "/.git";
}

// The parent of an absolute directory; nullopt for the root.
std::optional<std::string> parent_of(const std::string& directory)
{
    if (directory == "/") return std::nullopt;
    const auto slash = directory.rfind('/');
    if (slash == 0 || slash == std::string::npos) return std::string("/");
    return directory.substr(0, slash);
}

} // namespace

std::optional<std::string_view> parse_git_link(std::string_view content)
{
    constexpr std::string_view k_prefix = "gitdir: ";
    if (!content.starts_with(k_prefix)) return std::nullopt;
    const std::string_view text = up_to_nul(trim_end(content.substr(k_prefix.size()), "\r\n"));
    if (text.empty()) return std::nullopt;
    return text;
}

std::filesystem::path common_dir_from(const std::filesystem::path& git_dir,
                                      std::string_view content)
{
    const std::string_view text = up_to_nul(trim_end(content, " \t\n\v\f\r"));
    if (text.empty()) return git_dir;
    return git_dir / text;
}

Result<std::filesystem::path> current_directory()
{
    char* buffer = ::getcwd(nullptr, 0);
    if (buffer == nullptr) return fail("Could not obtain the current working directory");
    std::filesystem::path path(buffer);
    std::free(buffer);
    return path;
}

Result<DiscoveredRepository> discover_repository(const Environment& environment,
                                                 const CurrentDirectory& current_directory)
{
    LIB_GIT_TRY_ASSIGN(const auto cwd, current_directory());

    const auto start = file_info(k_start);
    if (!start || start->kind != FileKind::Directory) return fail(inaccessible_text(k_start));
    const std::uint64_t device = start->device;

    std::string cursor(k_start);
    for (bool first = true;; first = false) {
        if (!first) {
            const auto info = file_info(cursor);
            if (!info) return fail(inaccessible_text(cursor));
            if (info->device != device) return fail(device_limit_text(cursor));
        }
        // The `.git` entry first, then the directory itself (unless it is a
        // `.git` directory, probed just now).
        std::string candidate = git_entry_of(cursor);
        auto git_dir = git_directory_of(candidate);
        if (!git_dir && candidate != cursor) {
            candidate = cursor;
            git_dir = git_directory_of(candidate);
        }
        if (git_dir) {
            LIB_GIT_TRY_ASSIGN(const TrustLevel trust, trust_level_of(candidate, environment));
            return DiscoveredRepository{std::move(*git_dir), trust};
        }
        if (cursor == k_start) cursor = cwd.string();
        auto parent = parent_of(cursor);
        if (!parent) return fail(not_found_text());
        cursor = std::move(*parent);
    }
}

std::optional<std::filesystem::path> git_directory_of(const std::filesystem::path& candidate)
{
    const auto info = file_info(candidate);
    if (!info) return std::nullopt;
    std::filesystem::path git_dir = candidate;
    if (info->kind == FileKind::Regular) {
        auto target = read_git_link(candidate);
        if (!target) return std::nullopt;
        git_dir = std::move(*target);
    } else if (info->kind != FileKind::Directory) {
        return std::nullopt;
    }
    const HeadFile head = head_file_of(git_dir);
    if (head == HeadFile::Invalid) return std::nullopt;
    const auto common_dir = common_dir_for_search(git_dir);
    if (!lib_git::is_directory(common_dir / "objects") ||
        !lib_git::is_directory(common_dir / "refs"))
        return std::nullopt;
    // The stub alone names no reference; it stands for the table stack.
    // The list is only looked at here: one that cannot be read is the
    // open's to report, naming it.
    if (head == HeadFile::ReftableStub) {
        const auto list = file_info(common_dir / "reftable" / "tables.list");
        if (!list || list->kind == FileKind::Directory) return std::nullopt;
    }
    return git_dir;
}

Result<std::filesystem::path> read_common_dir(const std::filesystem::path& git_dir)
{
    const auto file = git_dir / "commondir";
    const auto content = read_small_file(file, k_max_link_file_size);
    if (!content) {
        const ReadFailure& failure = content.error();
        if (failure.kind == ReadFailureKind::Missing) return git_dir;
        return fail(read_failure_text(failure, file, k_max_link_file_size));
    }
    return common_dir_from(git_dir, *content);
}

std::optional<std::uint32_t> parse_sudo_uid(std::string_view text)
{
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

TrustLevel trust_for_owner(uid_t owner, uid_t effective_uid, const char* sudo_uid)
{
    if (owner == effective_uid) return TrustLevel::Full;
    // Run through sudo, the user who called sudo counts as the current user.
    if (sudo_uid != nullptr) {
        if (const auto uid = parse_sudo_uid(sudo_uid))
            return *uid == owner ? TrustLevel::Full : TrustLevel::Reduced;
    }
    return TrustLevel::Reduced;
}

Result<TrustLevel> trust_level_of(const std::filesystem::path& candidate,
                                  const Environment& environment)
{
    const auto info = link_info(candidate);
    if (!info)
        return fail("Could not determine trust level for path '" + candidate.string() + "'.");
    return trust_for_owner(info->owner, ::geteuid(), environment.get("SUDO_UID"));
}

} // namespace lib_git
