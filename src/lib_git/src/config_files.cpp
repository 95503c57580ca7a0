/*
 * Builds the list of configuration sources for a load: files by level in the order system, global,
 * local, worktree, then the variables passed through the environment. Environment variables choose
 * or replace the paths, and the list is complete before the text of the files is read into it. A
 * file that already carries text is not read again, so bytes obtained earlier travel with their
 * entry. A source that is absent is left out, while a malformed environment entry fails the whole
 * gathering.
 */
#include "lib_git/config_files.hpp"

#include "lib_git/file_access.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace lib_git {

namespace {

// The bytes of the file the user named at `path` when it is neither a
// regular file nor a directory, which a load cannot read again:
// from `earlier`, or read now within the size limit of a configuration
// file. nullopt for a missing file, a regular one or a directory, which a
// load reads, or refuses, as any other.
Result<std::optional<std::string>> named_file_bytes(const std::filesystem::path& path,
                                                    const NamedConfigBytes& earlier)
{
    const auto info = file_info(path);
    if (!info || info->kind != FileKind::Other) return std::nullopt;
    // Bytes taken from a pipe are gone after one read, so an earlier read of the same path must
    // win over a new one.
    if (const auto found = earlier.find(path.string()); found != earlier.end())
        return found->second;
    auto bytes = read_named_file(path, k_max_config_bytes);
    if (!bytes) return fail(config_access_failure_text(bytes.error(), path));
    return std::move(*bytes);
}

// The file of a level outside the repository at `path`. When the user named
// it through `variable` and it is a pipe or a device, its bytes come with it.
Result<ConfigFile> level_file(ConfigLevel level, std::filesystem::path path,
                              const Environment& environment, std::string_view variable,
                              const NamedConfigBytes& earlier)
{
    ConfigFile file{level, std::move(path)};
    if (environment.get(variable) != nullptr) {
        // Uses file.path because path was moved from above. For a regular file, text stays unset
        // and read_level_files fills it in later.
        LIB_GIT_TRY_ASSIGN(file.text, named_file_bytes(file.path, earlier));
    }
    return file;
}

} // namespace

bool system_config_disabled(const Environment& environment)
{
    const char* value = environment.get("GIT_CONFIG_NOSYSTEM");
    if (value == nullptr) return false;
    // The value is wrapped in a string because parse_config_bool takes an absent value as true.
    // "1" gives true; an empty value or an unreadable one such as "maybe" gives false.
    return parse_config_bool(std::string(value)).value_or(false);
}

std::filesystem::path system_config_file(const Environment& environment)
{
    if (const char* path = environment.get("GIT_CONFIG_SYSTEM")) return path;
    return "/etc/gitconfig";
}

std::vector<std::filesystem::path> user_config_files(const Environment& environment)
{
    // Replaces both default files, even when the value is empty.
    if (const char* global = environment.get("GIT_CONFIG_GLOBAL")) return {global};
    std::vector<std::filesystem::path> files;
    const char* home = environment.get("HOME");
    const char* xdg = environment.get("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset. With only HOME=/home/u the list is
    // /home/u/.config/git/config, then /home/u/.gitconfig; with neither variable it is empty.
    if (xdg != nullptr && *xdg != '\0')
        files.push_back(std::string(xdg) + "/git/config");
    else if (home != nullptr)
        files.push_back(std::string(home) + "/.config/git/config");
    if (home != nullptr) files.push_back(std::string(home) + "/.gitconfig");
    return files;
}

Result<std::vector<ConfigVariable>> config_from_environment(const Environment& environment)
{
    const char* count_text = environment.get("GIT_CONFIG_COUNT");
    if (count_text == nullptr) return std::vector<ConfigVariable>{};
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good count.
    errno = 0;
    const unsigned long count = std::strtoul(count_text, &end, 10);
    // "2x" stops at the x and fails here. An empty string passes and counts as zero entries.
    if (*end != '\0') return fail("bogus count in GIT_CONFIG_COUNT");
    // "-1" wraps to a huge unsigned number without ERANGE, and the INT_MAX bound catches it.
    if (errno == ERANGE || count > INT_MAX) return fail("too many entries in GIT_CONFIG_COUNT");

    std::vector<ConfigVariable> variables;
    // A count of 2 needs KEY_0, VALUE_0, KEY_1 and VALUE_1; one missing name fails the call and
    // drops the entries gathered so far.
    for (unsigned long i = 0; i < count; ++i) {
        const std::string key_name = "GIT_CONFIG_KEY_" + std::to_string(i);
        const std::string value_name = "GIT_CONFIG_VALUE_" + std::to_string(i);
        const char* key = environment.get(key_name);
        if (key == nullptr) return fail("missing config key " + key_name);
        const char* value = environment.get(value_name);
        if (value == nullptr) return fail("missing config value " + value_name);
        if (*key == '\0') return fail("empty config key");
        // Lowercases section and name but keeps the subsection: "Remote.Origin.URL" becomes
        // "remote.Origin.url". A key without a dot is refused.
        auto canonical = canonical_config_key(key);
        if (!canonical) return fail("invalid key: " + std::string(key));
        variables.push_back(ConfigVariable{std::move(*canonical), std::string(value), 0});
    }
    return variables;
}

std::filesystem::path local_config_file(const std::filesystem::path& common_dir)
{
    return common_dir / "config";
}

Result<ConfigLevels> read_config_levels(const Environment& environment, bool system_file,
                                        RepositoryConfigFiles own, const NamedConfigBytes& earlier)
{
    ConfigLevels levels;
    ConfigSources& sources = levels.sources;
    if (system_file) {
        LIB_GIT_TRY_ASSIGN(auto system,
                           level_file(ConfigLevel::System, system_config_file(environment),
                                      environment, "GIT_CONFIG_SYSTEM", earlier));
        sources.files.push_back(std::move(system));
    }
    for (auto& path : user_config_files(environment)) {
        LIB_GIT_TRY_ASSIGN(auto global, level_file(ConfigLevel::Global, std::move(path),
                                                   environment, "GIT_CONFIG_GLOBAL", earlier));
        sources.files.push_back(std::move(global));
    }
    // The local text was read by the caller and is moved in, so read_level_files skips this entry;
    // the worktree entry below has no text and is read there.
    if (own.local)
        sources.files.push_back(
            {ConfigLevel::Local, local_config_file(own.common_dir), std::move(*own.local)});
    if (own.worktree_config)
        sources.files.push_back({ConfigLevel::Worktree, own.git_dir / "config.worktree"});
    LIB_GIT_TRY_ASSIGN(sources.environment, config_from_environment(environment));
    if (const char* home = environment.get("HOME")) sources.home = home;
    read_level_files(sources);
    return levels;
}

void read_level_files(ConfigSources& sources)
{
    // The header has no increment because erase already returns the entry after the removed one.
    for (auto file = sources.files.begin(); file != sources.files.end();) {
        // Makes a repeated call harmless: only entries still lacking content are read.
        if (file->parsed || file->text) {
            ++file;
            continue;
        }
        auto text = sources.read_file(file->path, k_max_config_bytes, file_rule_of(file->level));
        if (text) {
            file->text = std::move(*text);
            ++file;
            continue;
        }
        // What a load passes over; anything else is left for it to report.
        if (!load_passes_over(file->level, text.error())) return;
        file = sources.files.erase(file);
    }
}

ConfigSources with_installation_file(const ConfigSources& sources,
                                     const std::filesystem::path& installation)
{
    ConfigSources with = sources;
    ConfigFile file{ConfigLevel::Installation, installation};
    for (const ConfigFile& read : sources.files) {
        // When both levels name the same path, the text already read is reused. Paths are compared
        // by their components, not on disk, so a link to the same file does not match.
        if (read.level == ConfigLevel::System && read.text && read.path == file.path)
            file.text = read.text;
    }
    // Goes in front, so the installation level precedes the system level. The caller's sources
    // stay unchanged, since the insertion is made in a copy.
    with.files.insert(with.files.begin(), std::move(file));
    return with;
}

} // namespace lib_git
