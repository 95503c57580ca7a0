// The resolved configuration of a repository: every level read in order,
// includes followed, and lookups that see through the trust filter.
//
// Levels, earliest first (later values win): the installation's file, the
// system file, the user's files, the repository's `config` and
// `config.worktree`, and GIT_CONFIG_COUNT/KEY/VALUE from the environment.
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

// What a configuration file may be besides a regular file.
enum class ConfigFileRule : std::uint8_t {
    // The repository's own files and what they include: nothing else.
    RegularOnly,
    // The other levels and what they include: the null device too, which
    // reads as an empty file.
    NullDeviceAsEmpty,
};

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

// Reads the bytes of every file of `sources` that has neither its bytes nor
// its variables yet, so that loading the same sources again, with a level
// added, reads none of them a second time. A missing file, and an
// unreadable one that a load passes over, is dropped. The first file that
// fails otherwise is left unread with those after it: the load reads it
// and reports the failure.
void read_level_files(ConfigSources& sources);

// Reads and parses one configuration file. nullopt when it does not exist.
Result<std::optional<std::vector<ConfigVariable>>>
read_config_file(const std::filesystem::path& path);

// GIT_CONFIG_NOSYSTEM set to a true value: neither the installation's nor
// the system file is read, and `git` is not asked for the former.
bool system_config_disabled(const Environment& environment);

// The bytes of a file the user named through GIT_CONFIG_GLOBAL or
// GIT_CONFIG_SYSTEM that is neither a regular file nor a directory (a pipe
// from the shell's "<(...)", a device): read once per process, within the
// size limit of a configuration file, and kept, so that every later load of
// the configuration parses the same bytes; a failure is kept as well.
// nullopt for a missing file, a regular one or a directory, which a load
// reads, or refuses, as any other.
Result<std::optional<std::string>> named_config_bytes(const std::filesystem::path& path);

// GIT_CONFIG_SYSTEM, else /etc/gitconfig.
std::filesystem::path system_config_file(const Environment& environment);

// GIT_CONFIG_GLOBAL alone when set; otherwise `git/config` under
// XDG_CONFIG_HOME (or HOME/.config), then HOME/.gitconfig.
std::vector<std::filesystem::path> user_config_files(const Environment& environment);

// The variables of GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n> and
// GIT_CONFIG_VALUE_<n>. Fails on a malformed count, a missing key or value,
// or an invalid key.
Result<std::vector<ConfigVariable>> config_from_environment(const Environment& environment);

} // namespace lib_git
