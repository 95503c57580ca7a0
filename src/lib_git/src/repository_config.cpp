/*
 * Holds a configuration that may first be loaded without the installation's file and completed
 * later. The provisional Config answers questions at once, while a PendingConfig keeps the levels,
 * the trust and the running lookup needed to load again. settle() does that second load and puts
 * its result in place of the provisional one; a RepositoryConfig built from a Config alone has
 * nothing pending and settles at once.
 */
#include "lib_git/repository_config.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace lib_git {

namespace {

constexpr std::string_view k_config_failure = "Failed to load the git configuration";

std::string_view key_of(ProvisionalSetting setting)
{
    switch (setting) {
    case ProvisionalSetting::CommitGraph:
        return "core.commitGraph";
    case ProvisionalSetting::UseReplaceRefs:
        return "core.useReplaceRefs";
    }
    return {};
}

} // namespace

// What settle() still has to do: wait for `git`, then load the levels again
// with the file it named. The answer is kept, a failure too.
class PendingConfig {
public:
    PendingConfig(ConfigLevels levels, TrustLevel trust, InstallationConfigLookup lookup)
        : m_levels(std::move(levels)), m_trust(trust), m_lookup(std::move(lookup))
    {
    }

    const Result<Config>& load()
    {
        // A second call must neither wait nor load again, so a kept failure comes back unchanged.
        if (m_loaded) return *m_loaded;
        const auto& installation = m_lookup.file();
        if (!installation) {
            m_loaded = std::unexpected(installation.error());
        } else {
            m_loaded = load_levels(m_levels, m_trust, *installation);
        }
        return *m_loaded;
    }

private:
    ConfigLevels m_levels;
    TrustLevel m_trust;
    InstallationConfigLookup m_lookup;
    std::optional<Result<Config>> m_loaded;
};

Result<Config> load_levels(const ConfigLevels& levels, TrustLevel trust,
                           const std::optional<std::filesystem::path>& installation)
{
    // Without a path the levels load as they stand, which is how the provisional configuration is
    // made while `git` still runs.
    auto config = installation ? load_config(with_installation_file(levels.sources, *installation),
                                             levels.context, trust)
                               : load_config(levels.sources, levels.context, trust);
    if (!config) return config_failure(std::move(config.error()));
    return config;
}

std::unexpected<Error> config_failure(Error cause)
{
    return fail(std::string(k_config_failure), std::move(cause));
}

RepositoryConfig::RepositoryConfig(Config config) : m_config(std::move(config)) {}

RepositoryConfig::RepositoryConfig(Config provisional, ConfigLevels levels, TrustLevel trust,
                                   InstallationConfigLookup lookup)
    : m_config(std::move(provisional)),
      m_pending(std::make_unique<PendingConfig>(std::move(levels), trust, std::move(lookup)))
{
}

// Defaulted here, where PendingConfig is a complete type, since unique_ptr must be able to delete
// it.
RepositoryConfig::RepositoryConfig(RepositoryConfig&&) noexcept = default;
RepositoryConfig& RepositoryConfig::operator=(RepositoryConfig&&) noexcept = default;
RepositoryConfig::~RepositoryConfig() = default;

Result<Settled> RepositoryConfig::settle()
{
    if (!m_pending) return Settled();
    // On failure this returns with m_pending still set, so later calls report the same error and
    // never hand out a Settled.
    LIB_GIT_TRY_ASSIGN(m_config, m_pending->load());
    m_pending.reset();
    return Settled();
}

Error RepositoryConfig::failure_once_settled(Error failure)
{
    if (auto settled = settle(); !settled) return std::move(settled.error());
    return failure;
}

// Before settle() this may differ from settled_bool(): unset here but false in the installation's
// file gives nullopt, then false.
std::optional<bool> RepositoryConfig::provisional_bool(ProvisionalSetting setting) const
{
    return m_config.get_bool(key_of(setting));
}

std::optional<bool> RepositoryConfig::settled_bool(ProvisionalSetting setting,
                                                   const Settled& settled) const
{
    return this->settled(settled).get_bool(key_of(setting));
}

// The argument is unused; asking for it makes callers go through settle() first.
const Config& RepositoryConfig::settled(const Settled& /*settled*/) const
{
    return m_config;
}

} // namespace lib_git
