#include "lib_git/repository.hpp"

#include "lib_git/config_files.hpp"
#include "lib_git/discover.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/installation_config.hpp"
#include "lib_git/refname.hpp"
#include "lib_git/repository_format.hpp"

#include <algorithm>
#include <variant>

namespace lib_git {

namespace {

constexpr std::string_view k_default_replace_base = "refs/replace/";

// The slots the object store would use; more than a signed 16-bit count
// cannot be addressed.
constexpr std::size_t k_min_slots = 32;
constexpr std::size_t k_max_slots = 32767;

// Where the open takes the installation's file from. GIT_CONFIG_NOSYSTEM is
// asked once per open, and the answer decides the system file, the `git`
// child and the installation's file together: an open that has started no
// child by the time the sandbox is entered starts none later.
struct SystemConfigDisabled {};
struct LookUpNow {}; // `git` started and waited for while the open loads
using InstallationSource = std::variant<SystemConfigDisabled, InstallationConfigLookup, LookUpNow>;

// Every level of the configuration but the installation's file, for the
// repository at `git_dir`; the files are read now, once. The repository's
// own `config` is read first: its format decides whether the repository can
// be read at all, whether `config.worktree` is a level, and the hash; it is
// kept in `format`.
Result<ConfigLevels> repository_config_levels(const std::filesystem::path& git_dir,
                                              const std::filesystem::path& common_dir,
                                              const std::filesystem::path& cwd,
                                              const Environment& environment, bool system_file,
                                              const NamedConfigBytes& earlier,
                                              RepositoryFormat& format)
{
    LIB_GIT_TRY_ASSIGN(auto local, read_config_file(local_config_file(common_dir)));
    LIB_GIT_TRY_ASSIGN(format,
                       check_repository_format(local.value_or(std::vector<ConfigVariable>{})));
    LIB_GIT_TRY_ASSIGN(auto levels, read_config_levels(environment, system_file,
                                                       {git_dir, common_dir, std::move(local),
                                                        format.worktree_config},
                                                       earlier));
    levels.context.git_dir_forms = IncludeContext::git_dir_forms_of(git_dir, cwd, environment);
    levels.context.current_branch = [git_dir, common_dir, storage = format.ref_storage,
                                     hash = format.hash] {
        return head_branch(RefStore(git_dir, common_dir, {}, hash, storage));
    };
    return levels;
}

// "refs/replace/", or GIT_REPLACE_REF_BASE when set, as a prefix ending in '/'.
std::string replace_ref_base(const Environment& environment)
{
    const char* base = environment.get("GIT_REPLACE_REF_BASE");
    if (base == nullptr || *base == '\0') return std::string(k_default_replace_base);
    std::string prefix(base);
    if (!prefix.ends_with('/')) prefix += '/';
    return prefix;
}

using Replacements = std::vector<std::pair<ObjectId, ObjectId>>;

// Every reference below the replace base whose name ends in a full object
// id and which points at an object id gives a pair. Unreadable references
// are passed over; they name nothing this program reads.
Result<Replacements> collect_replacements(const RefStore& refs,
                                          std::optional<bool> use_replace_refs,
                                          const Environment& environment)
{
    Replacements pairs;
    if (environment.get("GIT_NO_REPLACE_OBJECTS") != nullptr) return pairs;
    if (use_replace_refs == false) return pairs;

    const std::string base = replace_ref_base(environment);
    LIB_GIT_TRY_ASSIGN(const auto view, refs.open_view());
    const auto collect = [&](const Result<Reference>& reference) {
        if (!reference) return;
        const auto replaced =
            ObjectId::from_hex(std::string_view(reference->name).substr(base.size()), refs.hash());
        const auto* replacement = std::get_if<ObjectId>(&reference->target);
        if (replaced && replacement != nullptr) pairs.emplace_back(*replaced, *replacement);
    };
    LIB_GIT_TRY(view.for_each(base, collect));
    return pairs;
}

// The pack indexes in the object directory, counted by name alone.
std::size_t count_pack_indexes(const std::filesystem::path& objects_dir)
{
    const auto entries = list_directory(objects_dir / "pack");
    if (!entries) return 0;
    return static_cast<std::size_t>(
        std::count_if(entries->begin(), entries->end(), [](const auto& entry) {
            return entry.name.size() > 4 && entry.name.ends_with(".idx");
        }));
}

// The replacement pairs, as the setting read so far asks. When reading them
// fails, the installation's file may turn replacements off, and with them
// the reading that failed: once the configuration has settled, they are
// read again if the setting changed.
Result<Replacements> replacements_of(const RefStore& refs, RepositoryConfig& config,
                                     const Environment& environment)
{
    const auto provisional = config.provisional_bool(ProvisionalSetting::UseReplaceRefs);
    auto pairs = collect_replacements(refs, provisional, environment);
    if (pairs) return pairs;
    const auto settled = config.settle();
    if (!settled) return pairs;
    const auto use = config.settled_bool(ProvisionalSetting::UseReplaceRefs, *settled);
    if (use == provisional) return pairs;
    return collect_replacements(refs, use, environment);
}

// The configuration, with the installation's file read at once, or, when
// `installation` holds the running `git` child, left to settle(). Leaving a
// level out never makes a load fail that would succeed with it, so a failure
// here is the answer either way.
Result<RepositoryConfig> open_config(const std::filesystem::path& git_dir,
                                     const std::filesystem::path& common_dir,
                                     const std::filesystem::path& cwd, TrustLevel trust,
                                     const Environment& environment,
                                     InstallationSource installation,
                                     const NamedConfigBytes& earlier, RepositoryFormat& format)
{
    const bool system_file = !std::holds_alternative<SystemConfigDisabled>(installation);
    auto levels = repository_config_levels(git_dir, common_dir, cwd, environment, system_file,
                                           earlier, format);
    if (!levels) return config_failure(std::move(levels.error()));
    if (auto* lookup = std::get_if<InstallationConfigLookup>(&installation)) {
        LIB_GIT_TRY_ASSIGN(auto provisional, load_levels(*levels, trust, std::nullopt));
        return RepositoryConfig(std::move(provisional), std::move(*levels), trust,
                                std::move(*lookup));
    }
    std::optional<std::filesystem::path> file;
    if (std::holds_alternative<LookUpNow>(installation)) {
        LIB_GIT_TRY_ASSIGN(file, installation_config_file(environment));
    }
    LIB_GIT_TRY_ASSIGN(auto config, load_levels(*levels, trust, file));
    return RepositoryConfig(std::move(config));
}

// What the open reads once the configuration is loaded.
struct Stores {
    RefStore refs;
    ObjectDatabase odb;
    Replacements replacements;
};

Result<Stores> open_stores(const std::filesystem::path& git_dir,
                           const std::filesystem::path& common_dir, TrustLevel trust,
                           const Environment& environment, RepositoryConfig& config,
                           const RepositoryFormat& format)
{
    LIB_GIT_TRY_ASSIGN(auto prefix, namespace_prefix(environment.get("GIT_NAMESPACE")));
    RefStore refs(git_dir, common_dir, std::move(prefix), format.hash, format.ref_storage);
    LIB_GIT_TRY_ASSIGN(auto replacements, replacements_of(refs, config, environment));

    const auto objects_dir = common_dir / "objects";
    const std::size_t pack_indexes =
        trust == TrustLevel::Full ? count_pack_indexes(objects_dir) : 0;
    LIB_GIT_TRY(object_store_slots(trust, pack_indexes));
    LIB_GIT_TRY_ASSIGN(auto odb, ObjectDatabase::open(objects_dir, format.hash));
    return Stores{std::move(refs), std::move(odb), std::move(replacements)};
}

// Every failure after the configuration is loaded waits for the
// installation's file first: had it been read in its place, its own failure
// would have come first.
Result<Repository> open(const std::filesystem::path& git_dir, TrustLevel trust,
                        const std::filesystem::path& cwd, const Environment& environment,
                        InstallationSource installation, const NamedConfigBytes& earlier)
{
    LIB_GIT_TRY_ASSIGN(std::filesystem::path common_dir, read_common_dir(git_dir));
    RepositoryFormat format;
    LIB_GIT_TRY_ASSIGN(auto config, open_config(git_dir, common_dir, cwd, trust, environment,
                                                std::move(installation), earlier, format));
    auto stores = open_stores(git_dir, common_dir, trust, environment, config, format);
    if (!stores) return std::unexpected(config.failure_once_settled(std::move(stores.error())));
    return Repository(git_dir, std::move(common_dir), trust, std::move(config),
                      std::move(stores->refs), std::move(stores->odb),
                      std::move(stores->replacements));
}

} // namespace

Repository::Repository(std::filesystem::path git_dir, std::filesystem::path common_dir,
                       TrustLevel trust, RepositoryConfig config, RefStore refs, ObjectDatabase odb,
                       std::vector<std::pair<ObjectId, ObjectId>> replacements)
    : git_dir(std::move(git_dir)), common_dir(std::move(common_dir)), trust(trust),
      refs(std::move(refs)), odb(std::move(odb)), replacements(std::move(replacements)),
      m_config(std::move(config))
{
}

Result<Settled> Repository::settle()
{
    return m_config.settle();
}

Error Repository::failure_once_settled(Error failure)
{
    return m_config.failure_once_settled(std::move(failure));
}

std::optional<bool> Repository::provisional_bool(ProvisionalSetting setting) const
{
    return m_config.provisional_bool(setting);
}

std::optional<bool> Repository::settled_bool(ProvisionalSetting setting,
                                             const Settled& settled) const
{
    return m_config.settled_bool(setting, settled);
}

const Config& Repository::settled_config(const Settled& settled) const
{
    return m_config.settled(settled);
}

Result<Repository> discover_and_open(const Environment& environment,
                                     const CurrentDirectory& current_directory,
                                     const AfterChildStart& after_child_start,
                                     const NamedConfigBytes& earlier_named_files)
{
    // The `git` child is started once a repository is found (outside one no
    // configuration is read, and a run there should cost no child), and it
    // runs on while the repository is read, until settle().
    LIB_GIT_TRY_ASSIGN(const auto found, discover_repository(environment, current_directory));
    InstallationSource installation = SystemConfigDisabled{};
    if (!system_config_disabled(environment))
        installation = InstallationConfigLookup::start(environment);
    // Whether `git` ran or could not be started, no other program ever will:
    // the open is left no way to start one.
    if (after_child_start) after_child_start();
    LIB_GIT_TRY_ASSIGN(const auto cwd, current_directory());
    return open(found.git_dir, found.trust, cwd, environment, std::move(installation),
                earlier_named_files);
}

Result<Repository> open_repository(const std::filesystem::path& git_dir, TrustLevel trust,
                                   const std::filesystem::path& cwd, const Environment& environment)
{
    InstallationSource installation = LookUpNow{};
    if (system_config_disabled(environment)) installation = SystemConfigDisabled{};
    return open(git_dir, trust, cwd, environment, std::move(installation), {});
}

Result<std::string> namespace_prefix(const char* git_namespace)
{
    if (git_namespace == nullptr || *git_namespace == '\0') return std::string();
    const std::string_view raw(git_namespace);
    std::string prefix;
    std::string_view rest = raw;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (!component.empty()) prefix += "refs/namespaces/" + std::string(component) + "/";
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (prefix.empty() || !is_valid_ref_name(std::string_view(prefix).substr(0, prefix.size() - 1)))
        return fail("bad git namespace path \"" + std::string(raw) + "\"");
    return prefix;
}

Result<std::size_t> object_store_slots(TrustLevel trust, std::size_t pack_indexes)
{
    if (trust == TrustLevel::Reduced) return k_min_slots;
    // Room for a tenth more packs than are there now.
    std::size_t slots = std::max(pack_indexes + pack_indexes / 10, k_min_slots);
    if (slots > k_max_slots) slots = pack_indexes;
    if (slots > k_max_slots)
        return fail("Cannot use more than 2^15-1 slots, got " + std::to_string(slots));
    return slots;
}

std::optional<std::string> head_branch(const RefStore& refs)
{
    const auto name = refs.head_target();
    constexpr std::string_view k_heads = "refs/heads/";
    if (!name || !name->starts_with(k_heads)) return std::nullopt;
    return name->substr(k_heads.size());
}

} // namespace lib_git
