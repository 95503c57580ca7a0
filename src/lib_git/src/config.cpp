#include "lib_git/config.hpp"

#include "git_ctype.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/wildmatch.hpp"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

namespace lib_git {

namespace {

// Git's own limit on nested includes; a cycle of includes ends here.
constexpr int k_max_include_depth = 10;

// Includes that are not nested can still fan out (a file including the same
// file many times over several levels); bound the files read in one pass.
constexpr int k_max_includes_per_pass = 1024;

// Conditions are matched as globs, at most (pattern length + 1) x (text
// length + 1) steps each, and "hasconfig:remote.*.url:" matches its pattern
// against every remote URL: a crafted file could ask for conditions x URLs x
// pattern x text steps. One reading of the configuration spends at most this
// many steps on conditions (a fraction of a second in an optimised build);
// past it a condition does not hold. Real configurations spend a few
// thousand: most patterns fail within a few characters of most texts.
constexpr std::uint64_t k_condition_budget = std::uint64_t{1} << 24;

// What one match costs beyond its steps (setting it up), and what looking up
// a home directory or a real path costs (a few system calls), in steps.
constexpr std::uint64_t k_match_cost = 32;
constexpr std::uint64_t k_lookup_cost = std::uint64_t{1} << 12;

constexpr std::string_view k_include_path = "include.path";
constexpr std::string_view k_include_if_section = "includeif.";

// Parses the bytes of the configuration file `path`; `budget` is what is
// left of the bytes one reading of the configuration may parse.
Result<std::vector<ConfigVariable>> parse_within_budget(const std::string& text,
                                                        const std::filesystem::path& path,
                                                        std::uint64_t& budget)
{
    if (text.size() > budget)
        return fail("configuration files larger than " + std::to_string(k_max_config_bytes) +
                    " bytes in total");
    budget -= text.size();
    return parse_config(text, "file " + path.string());
}

// A file that could not be read for `failure` and that a load passes over:
// a missing one, and one it may not read when `tolerate_unreadable` is set.
bool passed_over(const ReadFailure& failure, bool tolerate_unreadable)
{
    return failure.kind == ReadFailureKind::Missing ||
           (tolerate_unreadable && failure.os_error == EACCES);
}

// Reads a configuration file: nullopt when it does not exist, or when it
// cannot be read and `tolerate_unreadable` is set.
Result<std::optional<std::vector<ConfigVariable>>>
read_config(const ConfigFileReader& read_file, const std::filesystem::path& path,
            ConfigFileRule rule, bool tolerate_unreadable, std::uint64_t& budget)
{
    const auto text = read_file(path, k_max_config_bytes, rule);
    if (!text) {
        if (passed_over(text.error(), tolerate_unreadable)) return std::nullopt;
        return fail(config_access_failure_text(text.error(), path));
    }
    return parse_within_budget(*text, path, budget);
}

std::optional<std::string> home_directory_of(const std::string& user)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr)
        return std::nullopt;
    return std::string(found->pw_dir);
}

// "~/" and "~user/" at the start of a path, as Git expands them; `home` is
// HOME. nullopt when HOME is unset or the user unknown. With `real_home`,
// HOME is resolved to its real path first.
std::optional<std::string> expand_user_path(std::string_view path,
                                            const std::optional<std::string>& home_variable,
                                            bool real_home)
{
    if (!path.starts_with('~')) return std::string(path);
    const auto slash = path.find('/');
    const std::string user(path.substr(1, slash == std::string_view::npos ? slash : slash - 1));
    const std::string_view rest = slash == std::string_view::npos ? "" : path.substr(slash);
    std::string home;
    if (user.empty()) {
        if (!home_variable) return std::nullopt;
        home = *home_variable;
        if (real_home) {
            if (auto real = real_path(home)) home = real->string();
        }
    } else {
        auto found = home_directory_of(user);
        if (!found) return std::nullopt;
        home = std::move(*found);
    }
    return home + std::string(rest);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (git_ctype::to_lower(static_cast<unsigned char>(text[i])) !=
            git_ctype::to_lower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

// "remote.<name>.url", the variables "hasconfig:remote.*.url:" looks at.
bool is_remote_url_key(const ConfigKey& key)
{
    return key.section().starts_with("remote.") && key.name() == "url";
}

struct ConditionalInclude {
    std::string_view condition;
    std::string_view name;
};

// "includeif.<condition>.<name>"; nullopt for other keys and for an
// "includeif" without a condition.
std::optional<ConditionalInclude> conditional_include_of(const ConfigKey& key)
{
    const std::string_view section = key.section();
    if (!section.starts_with(k_include_if_section)) return std::nullopt;
    return ConditionalInclude{section.substr(k_include_if_section.size()), key.name()};
}

// Reads all levels once. Two kinds of pass exist: the ordinary one collects
// the entries; the one that "hasconfig:remote.*.url:" needs first collects
// only the remote URLs of the whole configuration, with every such
// condition taken as true.
class ConfigLoader {
public:
    ConfigLoader(const ConfigSources& sources, const IncludeContext& context, TrustLevel trust)
        : m_sources(sources), m_context(context), m_trust(trust)
    {
    }

    Result<std::vector<ConfigEntry>> read_entries()
    {
        Pass pass;
        LIB_GIT_TRY(read_sources(pass));
        return std::move(pass.entries);
    }

private:
    struct Pass {
        bool collecting_urls = false;
        int includes = 0;
        std::uint64_t budget = k_max_config_bytes;
        std::vector<ConfigEntry> entries;
        std::vector<std::string> urls;
    };

    // Where variables come from: their level, their file (null for the
    // environment) and how deeply it is included.
    struct Origin {
        ConfigLevel level;
        const std::filesystem::path* file;
        int depth;
        // Inside a conditional include while collecting remote URLs: such
        // files must not define any, or the URLs would depend on themselves.
        bool forbid_remote_urls;
    };

    Result<void> read_sources(Pass& pass);
    Result<void> read_variables(Pass& pass, const std::vector<ConfigVariable>& variables,
                                const Origin& origin);
    Result<void> read_variable(Pass& pass, const ConfigVariable& variable, const Origin& origin);
    Result<void> include(Pass& pass, const std::optional<std::string>& value, const Origin& from,
                         bool forbid_remote_urls);
    Result<bool> condition_holds(const Pass& pass, std::string_view condition,
                                 const Origin& origin);
    bool gitdir_matches(std::string_view condition, const Origin& origin, bool ignore_case);
    bool branch_matches(std::string_view pattern);
    Result<bool> remote_url_matches(const Pass& pass, std::string_view pattern);
    bool glob_matches(std::string_view pattern, std::string_view text, bool ignore_case);
    // Takes `cost` from the budget; false, with the budget spent, when it is short.
    bool spend(std::uint64_t cost);

    const ConfigSources& m_sources;
    const IncludeContext& m_context;
    const TrustLevel m_trust;
    // Shared by both passes: what is left for conditions in this reading.
    std::uint64_t m_condition_budget = k_condition_budget;
    std::optional<std::optional<std::string>> m_branch;
    std::optional<std::vector<std::string>> m_remote_urls;
};

Result<void> ConfigLoader::read_sources(Pass& pass)
{
    for (const ConfigFile& file : m_sources.files) {
        const Origin origin{file.level, &file.path, 0, false};
        if (file.parsed) {
            LIB_GIT_TRY(read_variables(pass, *file.parsed, origin));
            continue;
        }
        if (file.text) {
            LIB_GIT_TRY_ASSIGN(const auto variables,
                               parse_within_budget(*file.text, file.path, pass.budget));
            LIB_GIT_TRY(read_variables(pass, variables, origin));
            continue;
        }
        LIB_GIT_TRY_ASSIGN(const auto variables,
                           read_config(m_sources.read_file, file.path, file_rule_of(file.level),
                                       !is_repository_level(file.level), pass.budget));
        if (!variables) continue;
        LIB_GIT_TRY(read_variables(pass, *variables, origin));
    }
    const Origin environment{ConfigLevel::Environment, nullptr, 0, false};
    return read_variables(pass, m_sources.environment, environment);
}

Result<void> ConfigLoader::read_variables(Pass& pass, const std::vector<ConfigVariable>& variables,
                                          const Origin& origin)
{
    for (const ConfigVariable& variable : variables)
        LIB_GIT_TRY(read_variable(pass, variable, origin));
    return {};
}

// Every variable is kept, include directives too; then the directive is
// followed, so the included variables come right after it.
Result<void> ConfigLoader::read_variable(Pass& pass, const ConfigVariable& variable,
                                         const Origin& origin)
{
    // At reduced trust the repository's own files are data, nothing more:
    // their directives are neither evaluated nor followed, so a foreign
    // repository cannot make this program open a file of its choosing (a
    // FIFO would hang it, /dev/tty would swallow what the user types).
    const bool directives_followed =
        m_trust == TrustLevel::Full || !is_repository_level(origin.level);

    if (origin.forbid_remote_urls) {
        if (is_remote_url_key(variable.key))
            return fail("remote URLs cannot be configured in file directly included by "
                        "includeIf.hasconfig:remote.*.url");
    } else if (pass.collecting_urls) {
        if (is_remote_url_key(variable.key) && variable.value) pass.urls.push_back(*variable.value);
    } else {
        pass.entries.push_back(ConfigEntry{variable.key, variable.value, origin.level});
    }

    if (!directives_followed) return {};
    if (variable.key == k_include_path) return include(pass, variable.value, origin, false);
    if (const auto directive = conditional_include_of(variable.key)) {
        LIB_GIT_TRY_ASSIGN(const bool holds, condition_holds(pass, directive->condition, origin));
        if (holds && directive->name == "path")
            return include(pass, variable.value, origin, pass.collecting_urls);
    }
    return {};
}

Result<void> ConfigLoader::include(Pass& pass, const std::optional<std::string>& value,
                                   const Origin& from, bool forbid_remote_urls)
{
    if (!value) return fail("missing value for '" + std::string(k_include_path) + "'");
    // Git puts its installation prefix here, which this library cannot
    // know; such an include is passed over like a missing file.
    if (value->starts_with("%(prefix)/")) return {};
    const auto expanded = expand_user_path(*value, m_sources.home, false);
    if (!expanded) return fail("Could not expand include path '" + *value + "'");
    std::filesystem::path path(*expanded);
    if (path.is_relative()) {
        if (from.file == nullptr) return fail("relative config includes must come from files");
        path = from.file->parent_path() / path;
    }

    LIB_GIT_TRY_ASSIGN(
        const auto variables,
        read_config(m_sources.read_file, path, file_rule_of(from.level), false, pass.budget));
    if (!variables) return {};
    if (from.depth + 1 > k_max_include_depth) {
        return fail("exceeded maximum include depth (" + std::to_string(k_max_include_depth) +
                    ") while including " + path.string() + " from " +
                    (from.file != nullptr ? from.file->string() : "the command line"));
    }
    if (++pass.includes > k_max_includes_per_pass)
        return fail("more than " + std::to_string(k_max_includes_per_pass) +
                    " configuration files included");
    const Origin inner{from.level, &path, from.depth + 1,
                       from.forbid_remote_urls || forbid_remote_urls};
    return read_variables(pass, *variables, inner);
}

Result<bool> ConfigLoader::condition_holds(const Pass& pass, std::string_view condition,
                                           const Origin& origin)
{
    constexpr std::string_view k_gitdir = "gitdir:";
    constexpr std::string_view k_gitdir_icase = "gitdir/i:";
    constexpr std::string_view k_onbranch = "onbranch:";
    constexpr std::string_view k_hasconfig_url = "hasconfig:remote.*.url:";
    if (condition.starts_with(k_gitdir))
        return gitdir_matches(condition.substr(k_gitdir.size()), origin, false);
    if (condition.starts_with(k_gitdir_icase))
        return gitdir_matches(condition.substr(k_gitdir_icase.size()), origin, true);
    if (condition.starts_with(k_onbranch))
        return branch_matches(condition.substr(k_onbranch.size()));
    if (condition.starts_with(k_hasconfig_url))
        return remote_url_matches(pass, condition.substr(k_hasconfig_url.size()));
    return false;
}

// "gitdir:" patterns: "~/" is expanded; "./" starts from the directory of
// the file holding the condition and is compared literally; other relative
// patterns match at any depth ("**/" is put in front); a final '/' matches
// everything below.
bool ConfigLoader::gitdir_matches(std::string_view condition, const Origin& origin,
                                  bool ignore_case)
{
    std::string pattern(condition);
    if (pattern.starts_with('~')) {
        if (!spend(k_lookup_cost)) return false;
        if (auto expanded = expand_user_path(pattern, m_sources.home, true))
            pattern = std::move(*expanded);
    }

    std::size_t literal_prefix = 0;
    if (pattern.starts_with("./")) {
        if (origin.file == nullptr || !spend(k_lookup_cost)) return false;
        const auto real = real_path(*origin.file);
        if (!real) return false;
        const std::string file = real->string();
        const std::string directory = file.substr(0, file.rfind('/'));
        pattern = directory + pattern.substr(1);
        literal_prefix = directory.size() + 1;
    } else if (!pattern.starts_with('/')) {
        pattern.insert(0, "**/");
    }
    if (pattern.ends_with('/')) pattern += "**";

    for (const std::string& text : m_context.git_dir_forms) {
        if (literal_prefix > 0) {
            // A failed literal comparison ends the test; only a failed glob
            // match tries the next form.
            if (text.size() < literal_prefix) return false;
            const std::string_view head(text.data(), literal_prefix);
            const std::string_view wanted(pattern.data(), literal_prefix);
            if (ignore_case ? !starts_with_ignoring_case(head, wanted) : head != wanted)
                return false;
        }
        if (glob_matches(std::string_view(pattern).substr(literal_prefix),
                         std::string_view(text).substr(literal_prefix), ignore_case))
            return true;
    }
    return false;
}

bool ConfigLoader::branch_matches(std::string_view pattern)
{
    if (!m_branch) m_branch = m_context.current_branch ? m_context.current_branch() : std::nullopt;
    if (!*m_branch) return false;
    std::string glob(pattern);
    if (glob.ends_with('/')) glob += "**";
    return glob_matches(glob, **m_branch, false);
}

Result<bool> ConfigLoader::remote_url_matches(const Pass& pass, std::string_view pattern)
{
    if (pass.collecting_urls) return true;
    if (!m_remote_urls) {
        Pass collecting;
        collecting.collecting_urls = true;
        LIB_GIT_TRY(read_sources(collecting));
        m_remote_urls = std::move(collecting.urls);
    }
    // Once the budget is spent, the rest of the URLs are not even looked at.
    for (const std::string& url : *m_remote_urls) {
        if (m_condition_budget == 0) return false;
        if (glob_matches(pattern, url, false)) return true;
    }
    return false;
}

// A match that would overrun the budget does not hold.
bool ConfigLoader::glob_matches(std::string_view pattern, std::string_view text, bool ignore_case)
{
    if (!spend(k_match_cost)) return false;
    return wildmatch_path(pattern, text, ignore_case, m_condition_budget).value_or(false);
}

bool ConfigLoader::spend(std::uint64_t cost)
{
    if (m_condition_budget < cost) {
        m_condition_budget = 0;
        return false;
    }
    m_condition_budget -= cost;
    return true;
}

// The directory the user reached: PWD when it names the working directory
// (it keeps the symbolic links the user went through), else the working
// directory itself.
std::string reached_directory(const std::filesystem::path& cwd, const Environment& environment)
{
    const char* pwd = environment.get("PWD");
    if (pwd != nullptr && pwd[0] == '/' && cwd != pwd && is_same_file(pwd, cwd)) return pwd;
    return cwd.string();
}

} // namespace

bool is_repository_level(ConfigLevel level)
{
    return level == ConfigLevel::Local || level == ConfigLevel::Worktree;
}

std::string config_access_failure_text(const ReadFailure& failure,
                                       const std::filesystem::path& path)
{
    return read_failure_text(failure, path, k_max_config_bytes,
                             "unable to access '" + path.string() + "': ");
}

ConfigFileRule file_rule_of(ConfigLevel level)
{
    return is_repository_level(level) ? ConfigFileRule::RegularOnly
                                      : ConfigFileRule::NullDeviceAsEmpty;
}

bool load_passes_over(ConfigLevel level, const ReadFailure& failure)
{
    return passed_over(failure, !is_repository_level(level));
}

Config::Config(std::vector<ConfigEntry> entries, TrustLevel trust)
    : m_entries(std::move(entries)), m_trust(trust)
{
}

const ConfigEntry* Config::find(std::string_view key) const
{
    const auto canonical = canonical_config_key(key);
    if (!canonical) return nullptr;
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (m_trust == TrustLevel::Reduced && is_repository_level(it->level)) continue;
        if (it->key == *canonical) return &*it;
    }
    return nullptr;
}

std::optional<bool> Config::get_bool(std::string_view key) const
{
    const ConfigEntry* entry = find(key);
    if (entry == nullptr) return std::nullopt;
    return parse_config_bool(entry->value);
}

std::optional<std::string> Config::get_string(std::string_view key) const
{
    const ConfigEntry* entry = find(key);
    if (entry == nullptr) return std::nullopt;
    return entry->value;
}

std::vector<std::string> IncludeContext::git_dir_forms_of(const std::filesystem::path& git_dir,
                                                          const std::filesystem::path& cwd,
                                                          const Environment& environment)
{
    std::vector<std::string> forms;
    if (auto real = real_path(git_dir.is_relative() ? cwd / git_dir : git_dir))
        forms.push_back(real->string());
    // A Git directory found above the working directory is absolute and
    // physical already; one found in it is relative to the directory the
    // user reached, which may differ by symbolic links.
    if (git_dir.is_relative()) {
        std::string reached = reached_directory(cwd, environment);
        if (!reached.ends_with('/')) reached += '/';
        forms.push_back(reached + git_dir.string());
    } else if (forms.empty()) {
        forms.push_back(git_dir.string());
    }
    return forms;
}

Result<Config> load_config(const ConfigSources& sources, const IncludeContext& context,
                           TrustLevel trust)
{
    LIB_GIT_TRY_ASSIGN(auto entries, ConfigLoader(sources, context, trust).read_entries());
    return Config(std::move(entries), trust);
}

Result<std::optional<std::vector<ConfigVariable>>>
read_config_file(const std::filesystem::path& path)
{
    std::uint64_t budget = k_max_config_bytes;
    return read_config(read_config_file_from_disk, path, ConfigFileRule::RegularOnly, false,
                       budget);
}

std::expected<std::string, ReadFailure>
read_config_file_from_disk(const std::filesystem::path& path, std::uint64_t max_size,
                           ConfigFileRule rule)
{
    if (rule == ConfigFileRule::NullDeviceAsEmpty)
        return read_small_file_or_null_device(path, max_size);
    return read_small_file(path, max_size);
}

} // namespace lib_git
