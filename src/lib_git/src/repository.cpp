#include "lib_git/repository.hpp"

#include "lib_git/discover.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/installation_config.hpp"
#include "lib_git/loose_refs.hpp"
#include "lib_git/refname.hpp"
#include "lib_git/repository_format.hpp"
#include "ref_resolve.hpp"

#include <algorithm>
#include <variant>

namespace lib_git {

namespace {

constexpr std::string_view k_config_failure = "Failed to load the git configuration";
constexpr std::string_view k_default_replace_base = "refs/replace/";

// The slots the object store would use; more than a signed 16-bit count
// cannot be addressed.
constexpr std::size_t k_min_slots = 32;
constexpr std::size_t k_max_slots = 32767;

// Git reads at most this many references while resolving one; a chain that
// is still symbolic after them is a loop as far as Git is concerned.
constexpr int k_max_symref_reads = 5;

// The file of a level outside the repository at `path`. When the user named
// it through `variable` and it is a pipe or a device, its bytes come with
// it: read once, they serve every load of the process.
Result<ConfigFile> level_file(ConfigLevel level, std::filesystem::path path,
                              const Environment& environment, std::string_view variable)
{
    ConfigFile file{level, std::move(path)};
    if (environment.get(variable) != nullptr) {
        LIB_GIT_TRY_ASSIGN(file.text, named_config_bytes(file.path));
    }
    return file;
}

// Every level of the configuration but the installation's file, which only
// the `git` child can name, for the repository at `git_dir`; the files are
// read now, once. The repository's own `config` is read first: its format
// decides whether the repository can be read at all and whether
// `config.worktree` is a level.
Result<ConfigLevels> repository_config_levels(const std::filesystem::path& git_dir,
                                              const std::filesystem::path& common_dir,
                                              const std::filesystem::path& cwd,
                                              const Environment& environment)
{
    const auto local_file = common_dir / "config";
    LIB_GIT_TRY_ASSIGN(auto local, read_config_file(local_file));
    LIB_GIT_TRY_ASSIGN(const auto format,
                       check_repository_format(local.value_or(std::vector<ConfigVariable>{})));

    ConfigLevels levels;
    ConfigSources& sources = levels.sources;
    if (!system_config_disabled(environment)) {
        LIB_GIT_TRY_ASSIGN(auto system,
                           level_file(ConfigLevel::System, system_config_file(environment),
                                      environment, "GIT_CONFIG_SYSTEM"));
        sources.files.push_back(std::move(system));
    }
    for (auto& path : user_config_files(environment)) {
        LIB_GIT_TRY_ASSIGN(auto global, level_file(ConfigLevel::Global, std::move(path),
                                                   environment, "GIT_CONFIG_GLOBAL"));
        sources.files.push_back(std::move(global));
    }
    if (local) sources.files.push_back({ConfigLevel::Local, local_file, std::move(*local)});
    if (format.worktree_config)
        sources.files.push_back({ConfigLevel::Worktree, git_dir / "config.worktree"});
    LIB_GIT_TRY_ASSIGN(sources.environment, config_from_environment(environment));
    if (const char* home = environment.get("HOME")) sources.home = home;
    read_level_files(sources);

    levels.context.git_dir_forms = IncludeContext::git_dir_forms_of(git_dir, cwd, environment);
    levels.context.current_branch = [git_dir, common_dir] {
        return head_branch(git_dir, common_dir);
    };
    return levels;
}

// The configuration of `levels` with the installation's file beneath them,
// when the environment lets it be read and `git` named one.
Result<Config> load_with_installation(ConfigLevels levels, TrustLevel trust,
                                      const Environment& environment)
{
    if (system_config_disabled(environment))
        return load_config(levels.sources, levels.context, trust);
    auto installation = installation_config_file(environment);
    if (!installation) return load_config(levels.sources, levels.context, trust);
    ConfigFile file{ConfigLevel::Installation, std::move(*installation)};
    // Most installations name the system file itself: its bytes are read.
    for (const ConfigFile& read : levels.sources.files) {
        if (read.level == ConfigLevel::System && read.text && read.path == file.path)
            file.text = read.text;
    }
    levels.sources.files.insert(levels.sources.files.begin(), std::move(file));
    return load_config(levels.sources, levels.context, trust);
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

// Every reference below the replace base whose name ends in a full object
// id and which points at an object id gives a pair. Unreadable references
// are passed over; they name nothing this program reads.
Result<std::vector<std::pair<ObjectId, ObjectId>>>
collect_replacements(const RefStore& refs, const Config& config, const Environment& environment)
{
    std::vector<std::pair<ObjectId, ObjectId>> pairs;
    if (environment.get("GIT_NO_REPLACE_OBJECTS") != nullptr) return pairs;
    if (config.get_bool("core.useReplaceRefs") == false) return pairs;

    const std::string base = replace_ref_base(environment);
    LIB_GIT_TRY_ASSIGN(const auto view, refs.open_view());
    const auto collect = [&](const Result<Reference>& reference) {
        if (!reference) return;
        const auto replaced =
            ObjectId::from_hex(std::string_view(reference->name).substr(base.size()));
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

// The open, with the installation's file read at once, or, when `lookup`
// holds the running `git` child, left to Repository::settle(). In the second
// case every failure after the configuration is loaded waits for the file
// first: had it been read in its place, its own failure would have come
// first. On every other way out, the lookup's owner waits for the child.
Result<Repository> open(const std::filesystem::path& git_dir, TrustLevel trust,
                        const std::filesystem::path& cwd, const Environment& environment,
                        std::optional<InstallationConfigLookup> lookup)
{
    const bool defer_installation = lookup.has_value();
    LIB_GIT_TRY_ASSIGN(std::filesystem::path common_dir, read_common_dir(git_dir));

    // Leaving a level out never makes a load fail that would succeed with
    // it, so a failure here is the answer either way.
    auto levels = repository_config_levels(git_dir, common_dir, cwd, environment);
    if (!levels) return fail(std::string(k_config_failure), levels.error());
    auto config = defer_installation ? load_config(levels->sources, levels->context, trust)
                                     : load_with_installation(*levels, trust, environment);
    if (!config) return fail(std::string(k_config_failure), config.error());
    std::unique_ptr<PendingConfig> pending;
    if (lookup)
        pending = std::make_unique<PendingConfig>(std::move(*levels), trust, environment,
                                                  std::move(*lookup));
    const auto settled_first = [&](Error error) -> Error {
        if (pending && !pending->load()) return pending->load().error();
        return error;
    };

    auto prefix = namespace_prefix(environment.get("GIT_NAMESPACE"));
    if (!prefix) return std::unexpected(settled_first(std::move(prefix.error())));
    RefStore refs(git_dir, common_dir, std::move(*prefix));

    auto replacements = collect_replacements(refs, *config, environment);
    if (!replacements && pending && pending->load()) {
        // The installation's file may turn replacements off, and with them
        // the reading that failed.
        *config = *pending->load();
        pending.reset();
        replacements = collect_replacements(refs, *config, environment);
    }
    if (!replacements) return std::unexpected(settled_first(std::move(replacements.error())));

    const auto objects_dir = common_dir / "objects";
    const std::size_t pack_indexes =
        trust == TrustLevel::Full ? count_pack_indexes(objects_dir) : 0;
    if (auto slots = object_store_slots(trust, pack_indexes); !slots)
        return std::unexpected(settled_first(std::move(slots.error())));
    auto odb = ObjectDatabase::open(objects_dir);
    if (!odb) return std::unexpected(settled_first(std::move(odb.error())));

    return Repository{git_dir,
                      std::move(common_dir),
                      trust,
                      std::move(*config),
                      std::move(refs),
                      std::move(*odb),
                      std::move(*replacements),
                      std::move(pending)};
}

} // namespace

PendingConfig::PendingConfig(ConfigLevels levels, TrustLevel trust, Environment environment,
                             InstallationConfigLookup lookup)
    : m_levels(std::move(levels)), m_trust(trust), m_environment(std::move(environment)),
      m_lookup(std::move(lookup))
{
}

const Result<Config>& PendingConfig::load()
{
    if (!m_loaded) {
        auto config = load_with_installation(std::move(m_levels), m_trust, m_environment);
        if (config) {
            m_loaded = std::move(config);
        } else {
            m_loaded = fail(std::string(k_config_failure), config.error());
        }
    }
    return *m_loaded;
}

Result<Settled> Repository::settle()
{
    if (!pending_config) return Settled();
    LIB_GIT_TRY_ASSIGN(config, pending_config->load());
    pending_config.reset();
    return Settled();
}

std::optional<bool> Repository::config_bool(std::string_view key) const
{
    return config.get_bool(key);
}

Result<Repository> discover_and_open(const Environment& environment,
                                     const CurrentDirectory& current_directory,
                                     const AfterChildStart& after_child_start)
{
    // The `git` child is started once a repository is found (outside one no
    // configuration is read, and a run there should cost no child), and it
    // runs on while the repository is read, until settle().
    LIB_GIT_TRY_ASSIGN(const auto found, discover_repository(environment, current_directory));
    std::optional<InstallationConfigLookup> lookup;
    if (!system_config_disabled(environment)) lookup = InstallationConfigLookup::start(environment);
    // Whether `git` ran or could not be started, no other program ever will.
    if (after_child_start) after_child_start();
    LIB_GIT_TRY_ASSIGN(const auto cwd, current_directory());
    return open(found.git_dir, found.trust, cwd, environment, std::move(lookup));
}

Result<Repository> open_repository(const std::filesystem::path& git_dir, TrustLevel trust,
                                   const std::filesystem::path& cwd, const Environment& environment)
{
    return open(git_dir, trust, cwd, environment, std::nullopt);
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

std::optional<std::string> head_branch(const std::filesystem::path& git_dir,
                                       const std::filesystem::path& common_dir)
{
    // Only loose files: the packed file holds no symbolic references, so a
    // name found nowhere (an unborn branch, or a packed one) ends the chain.
    const auto base_of = [&](std::string_view name) {
        return name == "HEAD" ? git_dir : common_dir;
    };
    const auto file_of = [&](std::string_view name) { return base_of(name) / name; };
    const auto find = [&](std::string_view name) -> Result<std::optional<Reference>> {
        LIB_GIT_TRY_ASSIGN(auto target, read_loose_ref(base_of(name), name));
        if (!target) return std::nullopt;
        return Reference{std::string(name), std::move(*target), std::nullopt};
    };
    const auto head = find("HEAD");
    if (!head || !*head) return std::nullopt;
    const auto end = follow_symbolic(std::move(**head), k_max_symref_reads, {find, file_of});
    const std::string* name = end ? &end->name : nullptr;
    if (!end && end.error().missing) name = &end.error().missing_name;
    constexpr std::string_view k_heads = "refs/heads/";
    if (name == nullptr || !name->starts_with(k_heads)) return std::nullopt;
    return name->substr(k_heads.size());
}

} // namespace lib_git
