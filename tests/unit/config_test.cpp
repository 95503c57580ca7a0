/*
 * Checks the configuration layer above the parser: which files and environment variables are read,
 * how include directives and their conditions are followed, what a trust level hides, and which
 * repository formats are accepted. Much of it runs the git program on the same input and compares
 * listings, with describe turning either a listing or an error into one string. Tests that need a
 * user's home share the ConfigEnvironment fixture; two others serve files from memory through the
 * read_file hook of ConfigSources. Limits and budgets are pinned with fixed expected results.
 */
#include "config_environment.hpp"
#include "harness.hpp"
#include "lib_git/config.hpp"
#include "lib_git/config_files.hpp"
#include "lib_git/repository.hpp"
#include "lib_git/repository_format.hpp"
#include "memory_config_files.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lib_git::ConfigEntry;
using lib_git::ConfigLevel;
using lib_git::TrustLevel;
using test_support::ConfigEnvironment;

// As `git config --list -z` prints them.
std::string list_z(const std::vector<ConfigEntry>& entries)
{
    // The level is left out, as git prints none here, so entries of different levels can be
    // compared with one listing.
    std::string listing;
    for (const auto& entry : entries) {
        listing += entry.key;
        if (entry.value) listing += "\n" + *entry.value;
        listing += '\0';
    }
    return listing;
}

// Lets one comparison cover success and failure: a test that expects an error shows the listing if
// loading succeeded after all, and the reverse.
std::string describe(const lib_git::Result<lib_git::Config>& config)
{
    if (!config) return "error: " + config.error().message;
    return list_z(config->entries());
}

// `home` is where "~/" starts.
lib_git::Result<lib_git::Config> load_files(const std::vector<fs::path>& files,
                                            const fs::path& home = {})
{
    // Each file is loaded at Global level in the order given, with full trust and an empty include
    // context. An empty home leaves sources.home as it was made.
    lib_git::ConfigSources sources;
    for (const auto& file : files) sources.files.push_back({ConfigLevel::Global, file});
    if (!home.empty()) sources.home = home.string();
    return lib_git::load_config(sources, lib_git::IncludeContext{}, TrustLevel::Full);
}

std::string upper(std::string text)
{
    // std::toupper is undefined for negative values other than EOF, so each character is taken as
    // unsigned char before the call.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

TEST(Config, LooksUpTheLastValueWithGitsCaseRules)
{
    // core.bare is set twice and the later true must win. Origin and origin are separate
    // subsections, whereas the dotted header Sec.Sub folds whole and is found as sec.sub.key.
    const std::string text = "[Core]\n\tBare = false\n\tbare = true\n"
                             "[remote \"Origin\"]\n\turl = upper\n"
                             "[remote \"origin\"]\n\turl = lower\n"
                             "[Sec.Sub]\n\tkey = legacy\n"
                             "[flag]\n\tset\n\tempty =\n";
    test_support::TempDir dir;
    test_support::write_file(dir.path() / "config", text);
    const auto variables = lib_git::parse_config(text, "file config");
    ASSERT_TRUE(variables.has_value());
    std::vector<ConfigEntry> entries;
    // The parsed variables carry no level, so each is given one here. Their order is kept, since
    // the last value of a key wins.
    for (const auto& v : *variables) entries.push_back({v.key, v.value, ConfigLevel::Global});
    const lib_git::Config config(std::move(entries), TrustLevel::Full);

    for (const std::string key :
         {"core.bare", "CORE.BARE", "remote.Origin.url", "remote.origin.url", "REMOTE.origin.URL",
          "remote.ORIGIN.url", "sec.sub.key", "Sec.Sub.Key", "flag.empty", "missing.key",
          "nodot"}) {
        test_support::RunOptions options;
        options.args = {"config", "-f", "config", "--get", key};
        options.env = test_support::base_env();
        options.cwd = dir.path();
        const auto git = test_support::run_program("git", options);
        // Git ends the value with a line feed, which is cut off. For flag.empty it prints just
        // that line feed, giving an empty string, which differs from the absent value that a
        // failing status stands for.
        const std::optional<std::string> expected =
            git.status == 0 ? std::optional(git.out.substr(0, git.out.size() - 1)) : std::nullopt;
        EXPECT_EQ(config.get_string(key), expected) << "key: " << key;
    }
    EXPECT_EQ(config.get_bool("core.bare"), std::optional<bool>(true));
    EXPECT_EQ(config.get_bool("flag.set"), std::optional<bool>(true)) << "valueless is true";
    EXPECT_EQ(config.get_string("flag.set"), std::nullopt) << "valueless has no text";
    EXPECT_EQ(config.get_bool("flag.empty"), std::optional<bool>(false));
    EXPECT_EQ(config.get_bool("remote.origin.url"), std::nullopt) << "not a boolean";
}

TEST(Config, ReducedTrustHidesTheRepositorysOwnFiles)
{
    // Listed from the lowest level to the highest, the order in which later entries win.
    // core.commitgraph is true, false, then true: full trust ends at the Local true, while reduced
    // trust passes over Local and ends at the Global false.
    const std::vector<ConfigEntry> entries = {
        {"core.commitgraph", "true", ConfigLevel::Installation},
        {"a.system", "1", ConfigLevel::System},
        {"core.commitgraph", "false", ConfigLevel::Global},
        {"a.local", "1", ConfigLevel::Local},
        {"core.commitgraph", "true", ConfigLevel::Local},
        {"a.worktree", "1", ConfigLevel::Worktree},
        {"a.env", "1", ConfigLevel::Environment},
    };
    // An absent value means that the key cannot be seen at that trust level.
    struct Case {
        std::string key;
        std::optional<bool> full;
        std::optional<bool> reduced;
    };
    const std::vector<Case> cases = {
        {"core.commitGraph", true, false},
        {"a.system", true, true},
        {"a.local", true, std::nullopt},
        {"a.worktree", true, std::nullopt},
        {"a.env", true, true},
    };
    const lib_git::Config full(entries, TrustLevel::Full);
    const lib_git::Config reduced(entries, TrustLevel::Reduced);
    for (const auto& [key, at_full, at_reduced] : cases) {
        EXPECT_EQ(full.get_bool(key), at_full) << key << " at full trust";
        EXPECT_EQ(reduced.get_bool(key), at_reduced) << key << " at reduced trust";
    }
}

TEST_F(ConfigEnvironment, FollowsIncludesAsGitDoes)
{
    // A relative include path starts at the directory of the file naming it: top asks for inc/one,
    // whose "two" is then inc/two. Git passes over an include that does not exist, so the missing
    // file named by inc/two must not make top fail.
    const fs::path dir = home() / "cfg";
    test_support::write_file(dir / "top",
                             "[a]\n\tx = 1\n[include]\n\tpath = inc/one\n[a]\n\ty = 2\n"
                             "[include]\n\tpath = ~/home-include\n");
    test_support::write_file(dir / "inc/one", "[b]\n\tz = 3\n[Include]\n\tPath = two\n");
    test_support::write_file(dir / "inc/two", "[c]\n\tw = 4\n[include]\n\tpath = missing\n");
    test_support::write_file(home() / "home-include",
                             "[d]\n\tv = 5\n[include \"sub\"]\n\tpath = top\n");
    // Includes itself, which git ends with an error once its depth limit is passed.
    test_support::write_file(dir / "self", "[a]\n\tx = 1\n[include]\n\tpath = self\n");
    test_support::write_file(dir / "no-value", "[include]\n\tpath\n");
    test_support::write_file(dir / "to-directory", "[include]\n\tpath = inc\n");
    test_support::write_file(dir / "to-broken", "[include]\n\tpath = broken\n");
    test_support::write_file(dir / "broken", "[a\n");

    for (const char* name : {"top", "self", "no-value", "to-directory", "to-broken"}) {
        SCOPED_TRACE(name);
        const auto git = git_config(dir, {"-f", name, "--includes", "--list", "-z"});
        const auto ours = load_files({dir / name}, home());
        // Where git refuses, the library only has to refuse too. Its own wording is pinned for the
        // self-include alone, after the loop.
        if (git.status != 0) {
            EXPECT_FALSE(ours.has_value()) << "git refused it: " << git.err;
        } else {
            EXPECT_EQ(describe(ours), git.out);
        }
    }
    EXPECT_EQ(describe(load_files({dir / "self"}, home())),
              "error: exceeded maximum include depth (10) while including " +
                  (dir / "self").string() + " from " + (dir / "self").string());
}

// Beyond Git's depth limit, one reading of the configuration is bounded in
// the files it includes and the bytes it parses, so that a web of includes
// cannot make it take unbounded time or memory.
TEST_F(ConfigEnvironment, IncludesAreBoundedInFanOutAndSize)
{
    const fs::path dir = home() / "cfg";
    test_support::write_file(dir / "leaf", "[a]\n\tb = c\n");
    std::string many;
    // The same small file counts anew each time it is included: 1024 includes load, and the one
    // added for too-many is the 1025th.
    for (int i = 0; i < 1024; ++i) many += "[include]\n\tpath = leaf\n";
    test_support::write_file(dir / "many", many);
    test_support::write_file(dir / "too-many", many + "[include]\n\tpath = leaf\n");
    // 5 MiB fits once under the limit of 8388608 bytes; included twice, the value alone makes
    // 10485760 bytes, which does not.
    test_support::write_file(dir / "big", "[a]\n\tb = " + std::string(5 * 1024 * 1024, 'x') + "\n");
    test_support::write_file(dir / "twice-big",
                             "[include]\n\tpath = big\n[include]\n\tpath = big\n");

    EXPECT_TRUE(load_files({dir / "many"}).has_value());
    EXPECT_EQ(describe(load_files({dir / "too-many"})),
              "error: more than 1024 configuration files included");
    EXPECT_TRUE(load_files({dir / "big"}).has_value());
    EXPECT_EQ(describe(load_files({dir / "twice-big"})),
              "error: configuration files larger than 8388608 bytes in total");
}

TEST_F(ConfigEnvironment, EnvironmentLevelFollowsGitsRules)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
    };
    // A count of 2 asks for the pairs numbered 0 and 1. What a wrong count or an incomplete pair
    // leads to is not written in the table: git's exit status decides whether the library must
    // refuse.
    const std::vector<Case> cases = {
        {"two pairs",
         {{"GIT_CONFIG_COUNT", "2"},
          {"GIT_CONFIG_KEY_0", "Core.Bare"},
          {"GIT_CONFIG_VALUE_0", "x y"},
          {"GIT_CONFIG_KEY_1", "Remote.Up.URL"},
          {"GIT_CONFIG_VALUE_1", ""}}},
        {"empty count", {{"GIT_CONFIG_COUNT", ""}}},
        {"bogus count", {{"GIT_CONFIG_COUNT", "1x"}}},
        {"negative count", {{"GIT_CONFIG_COUNT", "-1"}}},
        {"missing key", {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_VALUE_0", "v"}}},
        {"missing value", {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "a.b"}}},
        {"empty key",
         {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", ""}, {"GIT_CONFIG_VALUE_0", "v"}}},
        {"key without section",
         {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "nodot"}, {"GIT_CONFIG_VALUE_0", "v"}}},
    };
    // Git must list nothing but the pairs under test, so it runs in a fresh directory, with HOME
    // pointing at the fixture's.
    test_support::TempDir outside;
    for (const auto& [name, env] : cases) {
        SCOPED_TRACE(name);
        lib_git::Environment environment;
        // The variables go into both environments, the library's here and the git process's below,
        // so both sides read the same input.
        for (const auto& [variable, value] : env) environment.set(variable, value);

        test_support::RunOptions options;
        options.args = {"config", "--list", "-z"};
        options.env = test_support::base_env();
        options.env["HOME"] = home().string();
        for (const auto& [variable, value] : env) options.env[variable] = value;
        options.cwd = outside.path();
        const auto git = test_support::run_program("git", options);

        const auto ours = lib_git::config_from_environment(environment);
        if (git.status != 0) {
            EXPECT_FALSE(ours.has_value()) << "git refused it: " << git.err;
            continue;
        }
        ASSERT_TRUE(ours.has_value()) << ours.error().message;
        std::vector<ConfigEntry> entries;
        // config_from_environment returns variables without a level, so one is added to fit
        // list_z.
        for (const auto& v : *ours) entries.push_back({v.key, v.value, ConfigLevel::Environment});
        EXPECT_EQ(list_z(entries), git.out);
    }
}

TEST_F(ConfigEnvironment, UserFilesFollowTheEnvironment)
{
    const std::string h = home().string();
    // The order of the paths matters: the file under .config comes before .gitconfig, so where
    // both set a key the value in .gitconfig wins.
    EXPECT_EQ(lib_git::user_config_files(environment()),
              (std::vector<fs::path>{h + "/.config/git/config", h + "/.gitconfig"}));
    set("XDG_CONFIG_HOME", "/xdg");
    EXPECT_EQ(lib_git::user_config_files(environment()),
              (std::vector<fs::path>{"/xdg/git/config", h + "/.gitconfig"}));
    set("XDG_CONFIG_HOME", "");
    // An empty XDG_CONFIG_HOME counts as unset and brings back the default under .config.
    EXPECT_EQ(lib_git::user_config_files(environment()),
              (std::vector<fs::path>{h + "/.config/git/config", h + "/.gitconfig"}));
    set("GIT_CONFIG_GLOBAL", "/elsewhere/config");
    // GIT_CONFIG_GLOBAL replaces both user files instead of adding a third.
    EXPECT_EQ(lib_git::user_config_files(environment()),
              (std::vector<fs::path>{"/elsewhere/config"}));

    EXPECT_EQ(lib_git::system_config_file(environment()), fs::path("/etc/gitconfig"));
    set("GIT_CONFIG_SYSTEM", "/opt/gitconfig");
    EXPECT_EQ(lib_git::system_config_file(environment()), fs::path("/opt/gitconfig"));

    // The variable is read as a boolean. An empty value, or one that is no boolean, leaves the
    // system file enabled.
    for (const auto& [value, disabled] :
         std::vector<std::pair<std::string, bool>>{{"1", true},
                                                   {"true", true},
                                                   {"yes", true},
                                                   {"0", false},
                                                   {"false", false},
                                                   {"", false},
                                                   {"bogus", false}}) {
        set("GIT_CONFIG_NOSYSTEM", value);
        EXPECT_EQ(lib_git::system_config_disabled(environment()), disabled)
            << "GIT_CONFIG_NOSYSTEM=" << value;
    }
}

// A repository and a linked work tree, with a global configuration full of
// conditional includes; git's own listing in each is the reference.
class ConditionalIncludeTest : public ConfigEnvironment {
protected:
    void SetUp() override
    {
        // Goes first, because the steps below place everything under home().
        ConfigEnvironment::SetUp();
        m_repo.emplace(home() / "work");
        m_repo->commit("first");
        m_repo->git({"remote", "add", "origin", "https://example.com/team/project.git"});
        // The linked work tree has a branch and a git directory of its own,
        // work/.git/worktrees/tree, so branch and directory conditions can turn out differently in
        // the two places.
        m_repo->git({"worktree", "add", "-q", "-b", "feature/x", (home() / "tree").string()});

        const std::string work = (home() / "work").string();
        std::string global;
        // Each condition gets its own file, which sets its own variable under seen, so the listing
        // tells which conditions held: "onbranch:main" leads to inc/onmain, which sets
        // seen.onmain. The include path is relative to .gitconfig, hence the files under
        // home()/inc.
        auto add = [&](const std::string& condition, const std::string& name) {
            global += "[includeIf \"" + condition + "\"]\n\tpath = inc/" + name + "\n";
            test_support::write_file(home() / "inc" / name, "[seen]\n\t" + name + " = yes\n");
        };
        // A pattern ending in a slash covers everything below it, so this one also covers the
        // linked tree's git directory, while the exact form after it matches only work/.git.
        add("gitdir:" + work + "/", "gitdirabsolute");
        add("gitdir:" + work + "/.git", "gitdirexact");
        add("gitdir:" + home().string() + "/other/", "gitdirother");
        // Of the two upper-case patterns only gitdir/i ignores case, so the same path matches here
        // and not in the next line.
        add("gitdir/i:" + upper(work) + "/", "gitdirfolded");
        add("gitdir:" + upper(work) + "/", "gitdircased");
        add("gitdir:work/.git", "gitdirrelative");
        add("gitdir:./work/", "gitdirbesidefile");
        add("gitdir:~/work/", "gitdirhome");
        add("gitdir:" + work + "/.git/worktrees/*", "gitdirworktree");
        add("onbranch:main", "onmain");
        // The trailing slash makes this match feature/x, the linked tree's branch.
        add("onbranch:feature/", "onfeature");
        add("onbranch:ma*", "onglob");
        add("hasconfig:remote.*.url:https://example.com/**", "hasurl");
        add("hasconfig:remote.*.url:git@elsewhere:*", "hasotherurl");
        add("unknown:condition", "unknown");
        // The same condition as the first, but the variable is not path, so this is an ordinary
        // entry that includes nothing.
        global += "[includeIf \"gitdir:" + work + "/\"]\n\tnotpath = inc/gitdirabsolute\n";
        // Written last, so the git commands above run before these includes exist.
        test_support::write_file(home() / ".gitconfig", global);
    }

    std::string ours(const fs::path& git_dir)
    {
        // Opening and settling can each fail, and either error becomes text that a test can
        // compare like a listing. settled_config needs the result of settle, so the conditional
        // includes can only be listed after that step succeeds.
        auto repository =
            lib_git::open_repository(git_dir, TrustLevel::Full, home(), environment());
        if (!repository) return "error: " + repository.error().message;
        const auto settled = repository->settle();
        if (!settled) return "error: " + settled.error().message;
        return list_z(repository->settled_config(*settled).entries());
    }

    // Optional because the repository is made in SetUp, once the base fixture has been set up.
    std::optional<test_support::GitRepo> m_repo;
};

TEST_F(ConditionalIncludeTest, ApplyWhereGitAppliesThem)
{
    // Each pair holds the directory where git runs and the git directory the library opens; for
    // the linked tree the two lie apart.
    const std::vector<std::pair<fs::path, fs::path>> places = {
        {home() / "work", home() / "work/.git"},
        {home() / "tree", home() / "work/.git/worktrees/tree"},
    };
    for (const auto& [work_tree, git_dir] : places) {
        SCOPED_TRACE(work_tree.string());
        const auto git = git_config(work_tree, {"--list", "-z"});
        ASSERT_EQ(git.status, 0) << git.err;
        EXPECT_EQ(ours(git_dir), git.out);
    }
    // Guard against a reference that applies nothing.
    EXPECT_NE(ours(home() / "work/.git").find("seen.hasurl"), std::string::npos);
    // Shows that branch conditions are judged by the linked tree's own branch, not by that of the
    // main work tree.
    EXPECT_NE(ours(home() / "work/.git/worktrees/tree").find("seen.onfeature"), std::string::npos);
}

TEST_F(ConditionalIncludeTest, RemoteUrlsMayNotComeFromConditionalIncludes)
{
    // hasurl is included only if a remote URL matches, so letting it define a URL would make the
    // condition depend on its own result. Git refuses this, and the library must too.
    test_support::write_file(home() / "inc/hasurl",
                             "[remote \"sneaky\"]\n\turl = https://example.com/x\n");
    const auto git = git_config(home() / "work", {"--list", "-z"});
    ASSERT_NE(git.status, 0);
    EXPECT_EQ(ours(home() / "work/.git"), "error: Failed to load the git configuration");
}

TEST_F(ConfigEnvironment, GitDirFormsIncludeThePathTheUserReached)
{
    // link is a symbolic link to real, so one git directory can be reached by two paths.
    const fs::path real = home() / "real";
    fs::create_directories(real / ".git");
    fs::create_directory_symlink(real, home() / "link");
    set("PWD", (home() / "link").string());
    // PWD leads to the current directory through the link, so both paths are expected, the real
    // one first.
    EXPECT_EQ(
        lib_git::IncludeContext::git_dir_forms_of(".git", real, environment()),
        (std::vector<std::string>{(real / ".git").string(), (home() / "link/.git").string()}));
    set("PWD", "/");
    // PWD now names some other directory and is not used: the second form falls back to the real
    // path, which then stands twice.
    EXPECT_EQ(lib_git::IncludeContext::git_dir_forms_of(".git", real, environment()),
              (std::vector<std::string>{(real / ".git").string(), (real / ".git").string()}));
    // For an absolute git directory PWD plays no part, and only the resolved path is expected.
    EXPECT_EQ(lib_git::IncludeContext::git_dir_forms_of(home() / "link/.git", real, environment()),
              (std::vector<std::string>{(real / ".git").string()}));
}

// At reduced trust a foreign repository's own files are read as data: their
// include directives are kept as entries but neither evaluated nor followed,
// so no file they name is opened, however broken, and no condition of theirs
// is asked about. The other levels include as before.
TEST(Config, ReducedTrustFollowsNoDirectiveOfTheRepositorysOwnFiles)
{
    test_support::MemoryConfigFiles memory;
    // /m/broken fails to parse when read and /m/missing is not in the map, so following a
    // directive of the repository's files would show in the result or in the list of paths asked
    // for.
    memory.files = {
        {"/m/global", "[a]\n\tx = 1\n[include]\n\tpath = /m/global-include\n"},
        {"/m/global-include", "[g]\n\ty = 1\n"},
        {"/m/config", "[include]\n\tpath = /m/broken\n"
                      "[includeIf \"onbranch:*\"]\n\tpath = /m/broken\n"
                      "[includeIf \"gitdir:/\"]\n\tpath = /m/broken\n[b]\n\ty = 2\n"},
        {"/m/config.worktree", "[include]\n\tpath = /m/missing\n[w]\n\tz = 3\n"},
        {"/m/broken", "[broken\n"},
    };
    lib_git::ConfigSources sources;
    sources.files = {{ConfigLevel::Global, "/m/global"},
                     {ConfigLevel::Local, "/m/config"},
                     {ConfigLevel::Worktree, "/m/config.worktree"}};
    sources.read_file = memory.reader();
    bool branch_asked = false;
    lib_git::IncludeContext context;
    context.git_dir_forms = {"/repo/.git"};
    // Records the call, so the test can tell that the onbranch condition was not evaluated.
    context.current_branch = [&] {
        branch_asked = true;
        return std::optional<std::string>("main");
    };

    const auto reduced = lib_git::load_config(sources, context, TrustLevel::Reduced);
    using namespace std::string_literals;
    // The global include is followed right where it stands, which puts g.y directly after its
    // include.path, while the repository's directives appear as plain entries. The s suffix keeps
    // the text after the first NUL, which converting a plain literal to a string would drop.
    EXPECT_EQ(describe(reduced), "a.x\n1\0include.path\n/m/global-include\0g.y\n1\0"
                                 "include.path\n/m/broken\0"
                                 "includeif.onbranch:*.path\n/m/broken\0"
                                 "includeif.gitdir:/.path\n/m/broken\0b.y\n2\0"
                                 "include.path\n/m/missing\0w.z\n3\0"s);
    EXPECT_EQ(memory.asked, (std::vector<std::string>{"/m/global", "/m/global-include", "/m/config",
                                                      "/m/config.worktree"}));
    EXPECT_FALSE(branch_asked);

    // The first load's paths are dropped, so that what follows speaks only of the load at full
    // trust.
    memory.asked.clear();
    EXPECT_EQ(describe(lib_git::load_config(sources, context, TrustLevel::Full)),
              "error: bad config line 1 in file /m/broken");
    // Loading stops at the broken file, so it is the last one asked for.
    EXPECT_EQ(memory.asked.back(), "/m/broken") << "full trust follows them";
}

// Conditions cost matching steps, and "hasconfig:remote.*.url:" pays them
// for every remote URL. One reading spends a fixed budget on conditions;
// past it a condition does not hold, even one that would.
TEST(Config, ConditionsStopHoldingOnceTheirBudgetIsSpent)
{
    struct Case {
        int costly_conditions; // before the last one, each failing on every URL
        bool last_holds;
    };
    // One failing condition costs 100 x 1,000 x 3 = 300,000 steps. Ten cost 3 million, which
    // leaves enough budget for the last condition; a hundred would cost 30 million, which does
    // not.
    for (const auto& [costly_conditions, last_holds] :
         std::vector<Case>{{10, true}, {100, false}}) {
        SCOPED_TRACE(costly_conditions);
        std::string global = "[remote \"r\"]\n";
        // 100 URLs of 1,000 bytes: each condition below takes 100 x 1,000 x
        // 3 steps to fail on all of them.
        for (int i = 0; i < 100; ++i) global += "\turl = " + std::string(1000, 'u') + "\n";
        // Matches the URLs and stands before the costly conditions, so it holds in both cases and
        // shows that includes work at all.
        global += "[includeIf \"hasconfig:remote.*.url:u*\"]\n\tpath = /m/first\n";
        // The URLs hold only the letter u, so a pattern that must end in x is tried along the
        // whole URL and fails.
        for (int i = 0; i < costly_conditions; ++i)
            global += "[includeIf \"hasconfig:remote.*.url:*x\"]\n\tpath = /m/never\n";
        // The same pattern as the first condition, so only the spent budget can keep it from
        // holding.
        global += "[includeIf \"hasconfig:remote.*.url:u*\"]\n\tpath = /m/last\n";
        test_support::MemoryConfigFiles memory;
        memory.files = {{"/m/global", global},
                        {"/m/first", "[seen]\n\tfirst\n"},
                        {"/m/last", "[seen]\n\tlast\n"}};
        lib_git::ConfigSources sources;
        sources.files = {{ConfigLevel::Global, "/m/global"}};
        sources.read_file = memory.reader();

        const auto config = lib_git::load_config(sources, {}, TrustLevel::Full);
        // A spent budget is no error: loading still succeeds, and the later include is just left
        // out.
        ASSERT_TRUE(config.has_value()) << config.error().message;
        EXPECT_EQ(config->get_bool("seen.first"), std::optional<bool>(true));
        EXPECT_EQ(config->get_bool("seen.last"),
                  last_holds ? std::optional<bool>(true) : std::nullopt);
    }
}

TEST(RepositoryFormat, AcceptsWhatThisLibraryCanRead)
{
    struct Case {
        const char* config;
        // "ok", "ok worktree", "ok reftable", "ok sha256" or the start of the error
        const char* expected;
    };
    // The version decides how extensions are treated. At version 1 an unknown extension is
    // refused; at version 0 it is accepted, but objectformat and refstorage are refused as
    // belonging to version 1, and worktreeConfig still takes effect. Without a version line, even
    // objectformat = sha256 is no error.
    const std::vector<Case> cases = {
        {"", "ok"},
        {"[core]\n\trepositoryformatversion = 0\n", "ok"},
        {"[core]\n\trepositoryformatversion = 1\n", "ok"},
        {"[core]\n\trepositoryformatversion = 0x1\n", "ok"},
        {"[core]\n\trepositoryformatversion = 2\n", "Expected git repo version <= 1, found 2"},
        {"[core]\n\trepositoryformatversion = x\n", "bad numeric config value 'x'"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectFormat = sha1\n", "ok"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectformat = sha256\n",
         "ok sha256"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectformat = sha256\n"
         "\tcompatObjectFormat = sha1\n",
         "ok sha256"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tcompatObjectFormat = sha256\n",
         "ok"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tcompatObjectFormat = sha3\n",
         "invalid value for 'extensions.compatobjectformat': 'sha3'"},
        {"[core]\n\trepositoryformatversion = 0\n[extensions]\n\tobjectformat = sha256\n",
         "repo version is 0, but v1-only extension found:\n\tobjectformat"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectformat = md5\n",
         "invalid value for 'extensions.objectformat': 'md5'"},
        {"[core]\n\trepositoryformatversion = 0\n[extensions]\n\tobjectformat = sha1\n",
         "repo version is 0, but v1-only extension found:\n\tobjectformat"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tfoo = bar\n",
         "unknown repository extension found:\n\tfoo"},
        {"[core]\n\trepositoryformatversion = 0\n[extensions]\n\tfoo = bar\n", "ok"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tworktreeConfig\n", "ok worktree"},
        {"[core]\n\trepositoryformatversion = 0\n[extensions]\n\tworktreeConfig = yes\n",
         "ok worktree"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tworktreeConfig = maybe\n",
         "bad boolean config value 'maybe'"},
        {"[extensions]\n\tworktreeConfig = true\n\tobjectformat = sha256\n", "ok"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\trefStorage = files\n", "ok"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\trefStorage = reftable\n",
         "ok reftable"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\trefStorage = tables\n",
         "invalid value for 'extensions.refstorage': 'tables'"},
        {"[core]\n\trepositoryformatversion = 0\n[extensions]\n\trefStorage = reftable\n",
         "repo version is 0, but v1-only extension found:\n\trefstorage"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tpartialClone = origin\n"
         "\tpreciousObjects\n\tnoop\n\tnoop-v1\n",
         "ok"},
    };
    for (const auto& [text, expected] : cases) {
        const auto variables = lib_git::parse_config(text, "file config");
        ASSERT_TRUE(variables.has_value()) << text;
        // Takes the parsed variables directly, so neither levels nor includes play a part in this
        // check.
        const auto format = lib_git::check_repository_format(*variables);
        // Reduces a format to the short text used in the table. Ref storage is looked at first,
        // then the worktree setting, then the hash, so a format with several of these shows only
        // the first.
        const auto ok = [](const lib_git::RepositoryFormat& f) {
            if (f.ref_storage == lib_git::RefStorage::Reftable) return "ok reftable";
            if (f.worktree_config) return "ok worktree";
            return f.hash == lib_git::HashAlgorithm::Sha256 ? "ok sha256" : "ok";
        };
        // An accepted format and an error both become text, so one column of the table can hold
        // either.
        const std::string outcome = format ? ok(*format) : format.error().message;
        EXPECT_TRUE(outcome.starts_with(expected)) << text << "gave: " << outcome;
    }
}

} // namespace
