// The files of a repository's configuration: which file each level reads,
// what a file the user names may be, and the bytes read for the levels, kept
// so that every load of one open parses the same ones. The loader that reads
// them, with their includes, is config.hpp's.
#pragma once

#include "lib_git/config.hpp"
#include "lib_git/config_parser.hpp"
#include "lib_git/environment.hpp"
#include "lib_git/error.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lib_git {

// GIT_CONFIG_NOSYSTEM set to a true value: neither the installation's nor
// the system file is read, and `git` is not asked for the former.
bool system_config_disabled(const Environment& environment);

// GIT_CONFIG_SYSTEM, else /etc/gitconfig.
std::filesystem::path system_config_file(const Environment& environment);

// GIT_CONFIG_GLOBAL alone when set; otherwise `git/config` under
// XDG_CONFIG_HOME (or HOME/.config), then HOME/.gitconfig.
std::vector<std::filesystem::path> user_config_files(const Environment& environment);

// The variables of GIT_CONFIG_COUNT, GIT_CONFIG_KEY_<n> and
// GIT_CONFIG_VALUE_<n>. Fails on a malformed count, a missing key or value,
// or an invalid key.
Result<std::vector<ConfigVariable>> config_from_environment(const Environment& environment);

// The bytes of the files named through GIT_CONFIG_GLOBAL or GIT_CONFIG_SYSTEM
// that are neither regular files nor directories (a pipe from the shell's
// "<(...)", a device), keyed by the path as named. Such a file gives its
// bytes once: an open reads them for its levels and keeps them there; a
// later open of the same process is handed them.
using NamedConfigBytes = std::map<std::string, std::string, std::less<>>;

// The repository's `config`, in its common directory.
std::filesystem::path local_config_file(const std::filesystem::path& common_dir);

// What the levels take of the repository: its `config`, read and parsed
// first because its format decides whether the repository can be read at
// all, and whether that format makes `config.worktree`, in the Git
// directory, a level.
struct RepositoryConfigFiles {
    std::filesystem::path git_dir;
    std::filesystem::path common_dir;
    // The variables of local_config_file(common_dir); nullopt when it does
    // not exist.
    std::optional<std::vector<ConfigVariable>> local;
    bool worktree_config = false;
};

// The levels of a repository's configuration as the open read them: the
// files' bytes kept, and what the conditional includes ask about the
// repository.
struct ConfigLevels {
    ConfigSources sources;
    IncludeContext context;
};

// Every level but the installation's file, which only the `git` child can
// name: the system file unless `system_file` is false, the user's files, the
// repository's `own` files and the environment's variables, in level order,
// with HOME for the includes; the context is left to the caller. Every file
// is read now, once; a file the user named that is neither regular nor a
// directory is read whatever its kind, or taken from `earlier` when an
// earlier open read it.
Result<ConfigLevels> read_config_levels(const Environment& environment, bool system_file,
                                        RepositoryConfigFiles own, const NamedConfigBytes& earlier);

// Reads the bytes of every file of `sources` that has neither its bytes nor
// its variables yet, so that loading the same sources again, with a level
// added, reads none of them a second time. A missing file, and an
// unreadable one that a load passes over, is dropped. The first file that
// fails otherwise is left unread with those after it: the load reads it
// and reports the failure.
void read_level_files(ConfigSources& sources);

// `sources` with the installation's file at `installation` beneath every
// other level. Most installations name the system file itself: its bytes,
// read already, serve both levels.
ConfigSources with_installation_file(const ConfigSources& sources,
                                     const std::filesystem::path& installation);

} // namespace lib_git
