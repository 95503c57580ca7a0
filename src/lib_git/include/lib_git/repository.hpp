// An opened repository: what discovery found, its configuration, and the
// reference and object stores read through it.
#pragma once

#include "lib_git/config_files.hpp"
#include "lib_git/discover.hpp"
#include "lib_git/environment.hpp"
#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/odb.hpp"
#include "lib_git/refs.hpp"
#include "lib_git/repository_config.hpp"
#include "lib_git/trust.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lib_git {

// An opened repository. Its configuration may lack the installation's file
// until settle(): only the settings named provisional are read before then.
struct Repository {
    std::filesystem::path git_dir;
    std::filesystem::path common_dir;
    TrustLevel trust = TrustLevel::Reduced;
    RefStore refs;
    ObjectDatabase odb;
    // Replaced id and replacement id; collected, not applied to lookups, so
    // that a walk over commits and one over the commit-graph always agree.
    // Collected at the open, under the provisional replacement setting.
    std::vector<std::pair<ObjectId, ObjectId>> replacements;

    Repository(std::filesystem::path git_dir, std::filesystem::path common_dir, TrustLevel trust,
               RepositoryConfig config, RefStore refs, ObjectDatabase odb,
               std::vector<std::pair<ObjectId, ObjectId>> replacements);

    // Completes the configuration with the installation's file, waiting for
    // the `git` child that names it. The open leaves that file to the end
    // because the lowest level changes nothing a run shows but its own
    // failure, so the child runs while the repository is read. The caller
    // settles before anything of the run is shown, success or failure: when
    // the file fails to load, "Failed to load the git configuration" is then
    // the whole outcome, as if the open had waited. Later calls give the
    // same answer.
    Result<Settled> settle();

    // A failure of the run, once the configuration has settled; see
    // RepositoryConfig::failure_once_settled().
    Error failure_once_settled(Error failure);

    // A setting read before settle(), whose answer settle() may change. The
    // repository's own files count only at Full trust, here as everywhere.
    std::optional<bool> provisional_bool(ProvisionalSetting setting) const;
    // That setting's answer once settled.
    std::optional<bool> settled_bool(ProvisionalSetting setting, const Settled& settled) const;

    // The whole configuration, complete.
    const Config& settled_config(const Settled& settled) const;

private:
    RepositoryConfig m_config;
};

// A step discover_and_open() runs once the `git` child has started, or once
// it is known that none will; the library starts no program after it, so a
// caller may take that right, and more, from the process there.
using AfterChildStart = std::function<void()>;

// Finds the repository that holds the current directory and opens it, with
// the variables of `environment`. The working directory is read twice
// through `current_directory`: by the search, and for the open once the
// `git` child is started. The installation's configuration file is asked of
// `git` in the background; the repository is opened without it and settle()
// adds it. `after_child_start`, when given, runs once a repository is found,
// right after the child is started or known not to be: the search has read
// the directories' `.git` files and HEADs by then, the open has read nothing.
// A file the user named that gives its bytes only once (a pipe) is read from
// `earlier_named_files` when an earlier open of the process read it.
Result<Repository> discover_and_open(const Environment& environment,
                                     const CurrentDirectory& current_directory,
                                     const AfterChildStart& after_child_start = {},
                                     const NamedConfigBytes& earlier_named_files = {});

// Opens the repository whose Git directory discovery found, at `trust`;
// `cwd` is the physical working directory. The configuration is complete at
// once: `git` is asked for the installation's file, and waited for, during
// the open. Configuration failures become "Failed to load the git
// configuration".
Result<Repository> open_repository(const std::filesystem::path& git_dir, TrustLevel trust,
                                   const std::filesystem::path& cwd,
                                   const Environment& environment);

// GIT_NAMESPACE expanded to the prefix the reference store reads below:
// "" for none, else "refs/namespaces/<a>/refs/namespaces/<b>/" for "a/b".
// Fails when the result is no valid reference name.
Result<std::string> namespace_prefix(const char* git_namespace);

// The object-store slots for `pack_indexes` pack indexes found on disk: 32 at
// Reduced trust; at Full trust 1.1 per index (at least 32), or one per index
// when that exceeds 2^15-1. Fails with
// "Cannot use more than 2^15-1 slots, got <n>" when even that is too many.
Result<std::size_t> object_store_slots(TrustLevel trust, std::size_t pack_indexes);

// The branch HEAD names in `refs`, without "refs/heads/", following symbolic
// references; nullopt when HEAD is detached, damaged or outside refs/heads/.
std::optional<std::string> head_branch(const RefStore& refs);

} // namespace lib_git
