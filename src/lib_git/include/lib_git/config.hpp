// The resolved configuration of a repository: every level read in order,
// includes followed, and lookups that see through the trust filter.
//
// Levels, earliest first (later values win): the installation's file, the
// system file, the user's files, the repository's `config` and
// `config.worktree`, and GIT_CONFIG_COUNT/KEY/VALUE from the environment.
// Which files those are, and their bytes read once per open, is
// config_files.hpp's; this is the loader.
#pragma once

#include "lib_git/config_parser.hpp"
#include "lib_git/environment.hpp"
#include "lib_git/error.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/trust.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lib_git {

enum class ConfigLevel : std::uint8_t {
    Installation,
    System,
    Global,
    Local,
    Worktree,
    Environment
};

// Whether a level is one of the repository's own files, which the trust
// filter hides at reduced trust. Included files belong to the level of the
// file that includes them.
bool is_repository_level(ConfigLevel level);

struct ConfigEntry {
    ConfigKey key;
    std::optional<std::string> value;
    ConfigLevel level = ConfigLevel::Environment;
};

class Config {
public:
    Config() = default;
    Config(std::vector<ConfigEntry> entries, TrustLevel trust);

    // The last entry for `key` (case-insensitive in section and name,
    // case-sensitive in a subsection) that the trust filter accepts: at
    // reduced trust the repository's own files are not consulted.
    const ConfigEntry* find(std::string_view key) const;

    // find(), read as a boolean; nullopt when unset or when the last value
    // is no boolean.
    std::optional<bool> get_bool(std::string_view key) const;

    // find(), as text; nullopt when unset or set without a value.
    std::optional<std::string> get_string(std::string_view key) const;

    const std::vector<ConfigEntry>& entries() const { return m_entries; }
    TrustLevel trust() const { return m_trust; }

private:
    std::vector<ConfigEntry> m_entries;
    TrustLevel m_trust = TrustLevel::Reduced;
};

// One file of a level.
struct ConfigFile {
    ConfigLevel level = ConfigLevel::Global;
    std::filesystem::path path;
    // The file's variables when the caller has parsed it already (the
    // repository's `config`, read first for the repository format).
    std::optional<std::vector<ConfigVariable>> parsed = std::nullopt;
    // The file's bytes when the caller has read them already (a pipe the
    // user named, which gives them only once).
    std::optional<std::string> text = std::nullopt;
};

// Far beyond any real configuration: real files hold kilobytes. A parsed
// variable takes a few times the bytes of its text, so this bounds the memory
// a damaged or hostile file, or a web of includes, can claim: the limit of
// one file, and of all the files one reading of the configuration parses.
inline constexpr std::uint64_t k_max_config_bytes = 8 * 1024 * 1024;

// "unable to access '<path>': " and what `failure` was.
std::string config_access_failure_text(const ReadFailure& failure,
                                       const std::filesystem::path& path);

// What a configuration file may be besides a regular file.
enum class ConfigFileRule : std::uint8_t {
    // The repository's own files and what they include: nothing else.
    RegularOnly,
    // The other levels and what they include: the null device too, which
    // reads as an empty file.
    NullDeviceAsEmpty,
};

// The rule for the files of `level` and the files they include.
ConfigFileRule file_rule_of(ConfigLevel level);

// Whether a load passes over a file of `level` that could not be read for
// `failure`: a missing file, and one it may not read outside the
// repository's own levels.
bool load_passes_over(ConfigLevel level, const ReadFailure& failure);

// Reads a whole configuration file of at most `max_size` bytes.
using ConfigFileReader = std::function<std::expected<std::string, ReadFailure>(
    const std::filesystem::path& path, std::uint64_t max_size, ConfigFileRule rule)>;

// The file system's reader: read_small_file(), or
// read_small_file_or_null_device() where the rule lets the null device in.
std::expected<std::string, ReadFailure>
read_config_file_from_disk(const std::filesystem::path& path, std::uint64_t max_size,
                           ConfigFileRule rule);

struct ConfigSources {
    std::vector<ConfigFile> files; // in level order
    // The environment level, keys in canonical form.
    std::vector<ConfigVariable> environment;
    // Where the files and the files they include are read from: the file
    // system, unless a test or a fuzzer serves them from memory.
    ConfigFileReader read_file = read_config_file_from_disk;
    // HOME, where "~/" starts in include paths and "gitdir:" patterns; when
    // unset, such a path cannot be expanded.
    std::optional<std::string> home = std::nullopt;
};

// What the conditional includes ask about the repository being opened.
struct IncludeContext {
    // The texts "gitdir:" patterns are matched against, in order: the Git
    // directory's real path, then its absolute path as the user reached it.
    std::vector<std::string> git_dir_forms;
    // The branch HEAD names, without "refs/heads/"; nullopt when HEAD is
    // detached or not a branch. Asked at most once, and only for "onbranch:".
    std::function<std::optional<std::string>()> current_branch;

    // The forms of `git_dir` for "gitdir:" conditions; `cwd` is the physical
    // working directory the relative `git_dir` starts from, and PWD in
    // `environment` may name the way the user reached it.
    static std::vector<std::string> git_dir_forms_of(const std::filesystem::path& git_dir,
                                                     const std::filesystem::path& cwd,
                                                     const Environment& environment);
};

// Reads every source in order, following "include.path" and the
// "includeIf.<condition>.path" directives whose condition holds ("gitdir:",
// "gitdir/i:", "onbranch:", "hasconfig:remote.*.url:"; unknown conditions do
// not hold, and neither does any condition once the reading has spent its
// fixed budget of matching steps on conditions). At reduced trust the
// directives of the repository's own files are neither evaluated nor
// followed. Missing files are skipped, and so are unreadable ones outside
// the repository's own levels. Fails on a syntax error, a file that cannot
// be read, an include nested deeper than 10, or an include Git refuses.
Result<Config> load_config(const ConfigSources& sources, const IncludeContext& context,
                           TrustLevel trust);

// Reads and parses one configuration file. nullopt when it does not exist.
Result<std::optional<std::vector<ConfigVariable>>>
read_config_file(const std::filesystem::path& path);

} // namespace lib_git
