// The configuration of an opened repository, which may still lack the
// installation's file, and the proof that it no longer does.
#pragma once

#include "lib_git/config.hpp"
#include "lib_git/config_files.hpp"
#include "lib_git/error.hpp"
#include "lib_git/installation_config.hpp"
#include "lib_git/trust.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace lib_git {

// Proof that a repository's configuration is complete, the installation's
// file included: only RepositoryConfig::settle() makes one. Every read of
// the configuration but the provisional ones asks for it, and so does
// everything that shows something.
class Settled {
private:
    friend class RepositoryConfig;
    Settled() = default;
};

// The settings read before the configuration settles. The installation's
// file may still change their answer, so what is made of them is checked,
// or made again, once the configuration has settled.
enum class ProvisionalSetting {
    CommitGraph,    // "core.commitGraph"
    UseReplaceRefs, // "core.useReplaceRefs"
};

class PendingConfig;

class RepositoryConfig {
public:
    // A configuration that is complete already.
    explicit RepositoryConfig(Config config);

    // `provisional`, loaded from `levels` alone, until settle() loads the
    // levels again with the file `lookup` names beneath them, without
    // reading their files again. The lookup is owned, so its `git` child is
    // waited for even when the configuration is dropped unsettled.
    RepositoryConfig(Config provisional, ConfigLevels levels, TrustLevel trust,
                     InstallationConfigLookup lookup);

    RepositoryConfig(RepositoryConfig&&) noexcept;
    RepositoryConfig& operator=(RepositoryConfig&&) noexcept;
    ~RepositoryConfig();

    // Completes the configuration with the installation's file, waiting for
    // the `git` child that names it. Fails with "Failed to load the git
    // configuration"; later calls give the same answer.
    Result<Settled> settle();

    // What a failure of the run becomes: it waits for the configuration, and
    // when that fails to load, its failure is the outcome instead, as if the
    // configuration had been loaded whole before anything else.
    Error failure_once_settled(Error failure);

    // The answer of the levels read so far, which settle() may change.
    std::optional<bool> provisional_bool(ProvisionalSetting setting) const;
    // The same setting's answer once settled, to hold against that one.
    std::optional<bool> settled_bool(ProvisionalSetting setting, const Settled& settled) const;

    // The whole configuration.
    const Config& settled(const Settled& settled) const;

private:
    Config m_config;
    // Set while `m_config` still lacks the installation's file.
    std::unique_ptr<PendingConfig> m_pending;
};

// "Failed to load the git configuration", for a failure caused by `cause`.
std::unexpected<Error> config_failure(Error cause);

// The configuration of `levels` at `trust`, with the file at `installation`,
// when there is one, beneath them. Fails with "Failed to load the git
// configuration".
Result<Config> load_levels(const ConfigLevels& levels, TrustLevel trust,
                           const std::optional<std::filesystem::path>& installation);

} // namespace lib_git
