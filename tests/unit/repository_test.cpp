/*
 * Checks how a Git repository is found and opened. Tables of cases drive the functions for
 * namespace prefixes, slot counts and the branch HEAD names, and a fixture with a two-commit
 * repository drives the open itself. Its tests change a file, a setting or the fixture's
 * environment, open again, and compare what was opened or the error's message; configuration
 * values are mostly read after the repository has settled. Checks that depend on a process's
 * children, descriptors or environment run in a child process, which reports by printing lines.
 */
#include "child_process.hpp"
#include "config_environment.hpp"
#include "harness.hpp"
#include "lib_git/repository.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lib_git::TrustLevel;
using test_support::ConfigEnvironment;

TEST(Namespace, ExpandsEachComponent)
{
    // Empty components are dropped, so "a//b/" expands like "a/b", but a path made of nothing but
    // a slash is an error. A bad component fails the whole path, wherever it stands: "a/.hidden"
    // gives no prefix for its good first part.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {nullptr, ""},
        {"", ""},
        {"team", "refs/namespaces/team/"},
        {"a/b", "refs/namespaces/a/refs/namespaces/b/"},
        {"a//b/", "refs/namespaces/a/refs/namespaces/b/"},
        {"/", "error: bad git namespace path \"/\""},
        {"a..b", "error: bad git namespace path \"a..b\""},
        {"a/.hidden", "error: bad git namespace path \"a/.hidden\""},
        {"x.lock", "error: bad git namespace path \"x.lock\""},
        {"with space", "error: bad git namespace path \"with space\""},
    };
    for (const auto& [raw, expected] : cases) {
        const auto prefix = lib_git::namespace_prefix(raw);
        // Value and message share one string, so one expected column serves both; the "error: " in
        // front keeps a message from passing for a prefix.
        EXPECT_EQ(prefix ? *prefix : "error: " + prefix.error().message, expected)
            << "GIT_NAMESPACE=" << (raw ? raw : "(unset)");
    }
}

TEST(ObjectStoreSlots, GrowWithThePackIndexesAtFullTrustOnly)
{
    struct Case {
        TrustLevel trust;
        std::size_t pack_indexes;
        std::string expected;
    };
    // At full trust the figures fit the count plus a tenth, rounded down, and at least 32: 29
    // gives 31.9 and so 32, 30 gives 33, 29789 gives 32767.9 and so 32767. For 29790 the sum would
    // be 32769, over the limit of 32767, and the bare count is used instead. Only a count that
    // itself passes the limit fails. Reduced trust stays at 32 whatever the count.
    const std::vector<Case> cases = {
        {TrustLevel::Reduced, 0, "32"},
        {TrustLevel::Reduced, 100000, "32"},
        {TrustLevel::Full, 0, "32"},
        {TrustLevel::Full, 29, "32"},
        {TrustLevel::Full, 30, "33"},
        {TrustLevel::Full, 1000, "1100"},
        {TrustLevel::Full, 29789, "32767"},
        {TrustLevel::Full, 29790, "29790"},
        {TrustLevel::Full, 32767, "32767"},
        {TrustLevel::Full, 32768, "error: Cannot use more than 2^15-1 slots, got 32768"},
    };
    for (const auto& [trust, pack_indexes, expected] : cases) {
        const auto slots = lib_git::object_store_slots(trust, pack_indexes);
        EXPECT_EQ(slots ? std::to_string(*slots) : "error: " + slots.error().message, expected)
            << pack_indexes << " pack indexes at "
            << (trust == TrustLevel::Full ? "full" : "reduced") << " trust";
    }
}

TEST(HeadBranch, FollowsSymbolicReferencesToABranch)
{
    test_support::TempDir dir;
    const fs::path git_dir = dir.path();
    // Forty hex digits, the length of a SHA-1 id, to match the hash algorithm the store is given
    // below.
    const std::string id(40, 'a');
    test_support::write_file(git_dir / "refs/heads/main", id + "\n");
    test_support::write_file(git_dir / "refs/heads/alias", "ref: refs/heads/main\n");
    test_support::write_file(git_dir / "refs/remotes/origin/HEAD",
                             "ref: refs/remotes/origin/main\n");
    // Git reads at most five references for one name: HEAD and chain3 to
    // chain6 resolve, HEAD and chain2 to chain6 do not (checked with git's
    // own "onbranch:").
    for (int i = 0; i < 6; ++i)
        test_support::write_file(git_dir / ("refs/heads/chain" + std::to_string(i)),
                                 "ref: refs/heads/chain" + std::to_string(i + 1) + "\n");

    // The loop writes chain0 to chain5 only, so chain6 is an unborn branch, and its name still
    // counts, as with unborn/topic. A chain that ends outside refs/heads, a bare id and unreadable
    // content all give no branch.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"ref: refs/heads/main\n", "main"},
        {"ref: refs/heads/unborn/topic\n", "unborn/topic"},
        {"ref: refs/heads/alias\n", "main"},
        {"ref: refs/remotes/origin/HEAD\n", std::nullopt},
        {id + "\n", std::nullopt},
        {"ref: refs/heads/chain3\n", "chain6"},
        {"ref: refs/heads/chain2\n", std::nullopt},
        {"rubbish\n", std::nullopt},
    };
    for (const auto& [head, expected] : cases) {
        test_support::write_file(git_dir / "HEAD", head);
        // The store is built anew after HEAD is rewritten, so nothing from an earlier case can
        // carry over.
        EXPECT_EQ(lib_git::head_branch(
                      lib_git::RefStore(git_dir, git_dir, {}, lib_git::HashAlgorithm::Sha1)),
                  expected)
            << "HEAD: " << head;
    }
}

// A repository with a commit, opened directly from its Git directory.
class OpenTest : public ConfigEnvironment {
protected:
    void SetUp() override
    {
        // The base goes first: home(), where the repository is made, comes from it.
        ConfigEnvironment::SetUp();
        m_repo.emplace(home() / "repo");
        m_first = m_repo->commit("first");
        m_second = m_repo->commit("second");
    }

    // Opens the Git directory by its path, without discovery, at the trust the test picks. The
    // environment is asked for at each call, so a set() or unset() between two opens counts for
    // the second.
    lib_git::Result<lib_git::Repository> open(TrustLevel trust = TrustLevel::Full) const
    {
        return lib_git::open_repository(git_dir(), trust, home(), environment());
    }

    // Folds both outcomes into one string: a test expects "opened" or the exact message. The
    // repository itself is dropped on return.
    std::string error_of(TrustLevel trust = TrustLevel::Full) const
    {
        const auto repository = open(trust);
        return repository ? "opened" : repository.error().message;
    }

    fs::path git_dir() const { return home() / "repo/.git"; }

    // A boolean setting of an opened repository, once its configuration
    // has settled.
    static std::optional<bool> settled_bool(lib_git::Repository& repository, std::string_view key)
    {
        // The settled configuration is reached through what settle() returns, so this must come
        // first. If settling fails there is no value, and a test that expects one fails.
        const auto settled = repository.settle();
        if (!settled) return std::nullopt;
        return repository.settled_config(*settled).get_bool(key);
    }

    // Empty until SetUp, since it is built from a path the base fixture provides.
    std::optional<test_support::GitRepo> m_repo;
    // The commits' ids in hex, as commit() returned them.
    std::string m_first;
    std::string m_second;
};

TEST_F(OpenTest, TrustDecidesWhetherTheRepositorysOwnFilesCount)
{
    // The user's file and the repository's own disagree on one key. At full trust the repository's
    // false overrides the user's true; at reduced trust its file does not count and the user's
    // true shows through.
    test_support::write_file(home() / ".gitconfig", "[core]\n\tcommitGraph = true\n");
    m_repo->git({"config", "core.commitGraph", "false"});
    auto full = open(TrustLevel::Full);
    auto reduced = open(TrustLevel::Reduced);
    ASSERT_TRUE(full.has_value()) << full.error().message;
    ASSERT_TRUE(reduced.has_value()) << reduced.error().message;
    EXPECT_EQ(settled_bool(*full, "core.commitGraph"), std::optional<bool>(false));
    EXPECT_EQ(settled_bool(*reduced, "core.commitGraph"), std::optional<bool>(true));
    EXPECT_EQ(full->trust, TrustLevel::Full);
    // With no commondir file, the common directory is the Git directory itself.
    EXPECT_EQ(full->common_dir, git_dir());
}

TEST_F(OpenTest, WorktreeConfigurationIsALevelOnlyWhenEnabled)
{
    // The file exists before the extension is enabled, so the extension alone makes the difference
    // between the two opens. No other file sets this key, so a value can only come from here.
    test_support::write_file(git_dir() / "config.worktree", "[only]\n\there = yes\n");
    auto without = open();
    ASSERT_TRUE(without.has_value()) << without.error().message;
    EXPECT_EQ(settled_bool(*without, "only.here"), std::nullopt);

    m_repo->git({"config", "extensions.worktreeConfig", "true"});
    auto with = open();
    ASSERT_TRUE(with.has_value()) << with.error().message;
    EXPECT_EQ(settled_bool(*with, "only.here"), std::optional<bool>(true));
}

TEST_F(OpenTest, CollectsReplacementPairsUnderTheConfiguredBase)
{
    // Makes refs/replace/ plus the first id, pointing at the second: the reference's name is the
    // replaced object, its target the replacement.
    m_repo->git({"replace", m_first, m_second});
    // The opposite pair under another base, so the result tells which base was read.
    m_repo->git({"update-ref", "refs/alternative/" + m_second, m_first});
    // A name that is no id cannot say what it replaces; no expectation below contains it.
    m_repo->git({"update-ref", "refs/replace/not-an-id", m_first});
    const auto replacement = lib_git::ObjectId::from_hex(m_second, lib_git::HashAlgorithm::Sha1);
    const auto replaced = lib_git::ObjectId::from_hex(m_first, lib_git::HashAlgorithm::Sha1);
    using Pairs = std::vector<std::pair<lib_git::ObjectId, lib_git::ObjectId>>;

    // Opens afresh for each check, since the pairs are collected during the open.
    const auto pairs = [&] {
        const auto repository = open();
        return repository ? repository->replacements : Pairs{};
    };
    EXPECT_EQ(pairs(), (Pairs{{*replaced, *replacement}}));

    set("GIT_REPLACE_REF_BASE", "refs/alternative");
    // The names follow the default base; under this one the roles swap, so the second commit is
    // replaced by the first.
    EXPECT_EQ(pairs(), (Pairs{{*replacement, *replaced}}));
    unset("GIT_REPLACE_REF_BASE");

    set("GIT_NO_REPLACE_OBJECTS", "");
    EXPECT_EQ(pairs(), Pairs{});
    // Cleared so that the next empty list can only come from the setting, as the references
    // themselves are still there.
    unset("GIT_NO_REPLACE_OBJECTS");

    m_repo->git({"config", "core.useReplaceRefs", "false"});
    EXPECT_EQ(pairs(), Pairs{});
}

TEST_F(OpenTest, NamespaceReachesTheReferenceStore)
{
    set("GIT_NAMESPACE", "a/b");
    const auto repository = open();
    ASSERT_TRUE(repository.has_value()) << repository.error().message;
    // Shows that the expansion tested above for "a/b" ends up in the store that the open builds.
    EXPECT_EQ(repository->refs.namespace_prefix(), "refs/namespaces/a/refs/namespaces/b/");
}

TEST_F(OpenTest, ReportsEachFailureWithItsMessage)
{
    // The untouched repository opens, so each failure below comes from the one thing changed. Each
    // change is undone before the next, except the last.
    EXPECT_EQ(error_of(), "opened");

    // One byte over the limit of 65536.
    test_support::write_file(git_dir() / "commondir", std::string(65537, '.'));
    EXPECT_EQ(error_of(), "Refusing to open files larger than 65536 bytes, '" +
                              (git_dir() / "commondir").string() + "' was 65537 bytes large");
    fs::remove(git_dir() / "commondir");

    // A syntax error, a repository format version of 2 and an object format of sha512 end in the
    // same message.
    for (const char* broken : {"[core\n", "[core]\n\trepositoryformatversion = 2\n",
                               "[core]\n\trepositoryformatversion = 1\n"
                               "[extensions]\n\tobjectFormat = sha512\n"}) {
        // Saved and put back in every round, so each broken text stands alone and the later checks
        // start from a repository that opens.
        const std::string saved = test_support::read_file(git_dir() / "config");
        test_support::write_file(git_dir() / "config", broken);
        EXPECT_EQ(error_of(), "Failed to load the git configuration") << broken;
        test_support::write_file(git_dir() / "config", saved);
    }

    test_support::write_file(home() / ".gitconfig", "[user\n");
    EXPECT_EQ(error_of(), "Failed to load the git configuration");
    // The user's file is read at either trust level, so breaking it fails both.
    EXPECT_EQ(error_of(TrustLevel::Reduced), "Failed to load the git configuration");
    fs::remove(home() / ".gitconfig");

    set("GIT_CONFIG_COUNT", "x");
    EXPECT_EQ(error_of(), "Failed to load the git configuration");
    unset("GIT_CONFIG_COUNT");

    fs::rename(git_dir() / "objects", home() / "objects-aside");
    EXPECT_EQ(error_of(), "'" + (git_dir() / "objects").string() + "' wasn't a directory");
}

// Discovery and the open read the working directory through the function
// they are handed, twice: for the search, then for the open itself. A
// failure at either reading ends the open.
TEST_F(OpenTest, ReadsTheWorkingDirectoryTwiceThroughItsFunction)
{
    struct Case {
        int failing_reading; // 0: none fails
        // Calls expected in all: after a failed first reading, the second is never made.
        int readings;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0, 2, "opened"},
        {1, 1, "reading 1 failed"},
        {2, 2, "reading 2 failed"},
    };
    // The current directory belongs to the whole process, so it is put back at the end for the
    // tests that follow.
    const fs::path saved = fs::current_path();
    fs::current_path(home() / "repo");
    for (const auto& [failing_reading, readings, expected] : cases) {
        int read = 0;
        const lib_git::CurrentDirectory current_directory = [&]() -> lib_git::Result<fs::path> {
            // Counts before comparing, so the first call is reading 1, and a failing_reading of 0
            // never matches.
            if (++read == failing_reading)
                return lib_git::fail("reading " + std::to_string(read) + " failed");
            return lib_git::current_directory();
        };
        const auto repository = lib_git::discover_and_open(environment(), current_directory);
        EXPECT_EQ(repository ? "opened" : repository.error().message, expected);
        EXPECT_EQ(read, readings) << "failing at " << failing_reading;
    }
    fs::current_path(saved);
}

// The step a caller passes runs once a repository is found, when `git` is
// already running or known not to run, and before the open reads anything.
// Each case runs in a child, in its own directory and environment.
TEST_F(OpenTest, RunsTheStepOnceTheChildHasStarted)
{
    fs::create_directories(home() / "outside");
    struct Case {
        const char* label;
        fs::path cwd;
        std::vector<std::pair<std::string, std::string>> env;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"git started",
         home() / "repo",
         {{"GIT_CONFIG_NOSYSTEM", ""}},
         "step 1: 1 reading, a child; opened\n"},
        {"system configuration off", home() / "repo", {}, "step 1: 1 reading, no child; opened\n"},
        {"git missing",
         home() / "repo",
         {{"GIT_CONFIG_NOSYSTEM", ""}, {"PATH", (home() / "no-such-bin").string()}},
         "step 1: 1 reading, no child; opened\n"},
        {"no repository", home() / "outside", {{"GIT_CONFIG_NOSYSTEM", ""}}, "failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The check below asks for any child of the process, so it needs a process with no other
        // children; the directory and environment changes stay in there too.
        const auto child = test_support::run_in_child([&] {
            lib_git::Environment environment = this->environment();
            for (const auto& [name, value] : c.env) {
                // An empty value in a case removes the variable. The case without changes keeps
                // the fixture's GIT_CONFIG_NOSYSTEM, and no child is expected there.
                if (value.empty()) {
                    environment.unset(name);
                } else {
                    environment.set(name, value);
                }
                ::setenv(name.c_str(), value.c_str(), 1);
            }
            fs::current_path(c.cwd);
            int readings = 0;
            int steps = 0;
            const lib_git::CurrentDirectory current_directory = [&] {
                ++readings;
                return lib_git::current_directory();
            };
            const auto step = [&] {
                // A child that is running, or has ended unreaped, is found
                // without being waited for.
                siginfo_t info{};
                // Without any child waitid fails, which is the "no child" answer. WNOWAIT leaves
                // an ended child to be reaped by the code that started it.
                const bool child = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
                // No newline here: the outcome printed after the open completes the line, and a
                // step that never ran leaves "failed" alone on it.
                std::printf("step %d: %d reading, %s; ", ++steps, readings,
                            child ? "a child" : "no child");
            };
            const auto repository =
                lib_git::discover_and_open(environment, current_directory, step);
            std::printf("%s\n", repository ? "opened" : "failed");
        });
        EXPECT_EQ(child.out, c.expected) << child.err;
    }
}

// The slot count is the only visible effect of the pack-index count, which
// happens at full trust only.
TEST_F(OpenTest, TooManyPackIndexesFailOnlyAtFullTrust)
{
    const fs::path pack = git_dir() / "objects/pack";
    fs::create_directories(pack);
    // 32768 files, one more than the limit of 32767. They can be empty, since the open counts them
    // without needing their content.
    for (int i = 0; i < 32768; ++i)
        test_support::write_file(pack / ("p" + std::to_string(i) + ".idx"), "");
    EXPECT_EQ(error_of(TrustLevel::Full), "Cannot use more than 2^15-1 slots, got 32768");
    EXPECT_EQ(error_of(TrustLevel::Reduced), "opened");
    // Leaves 32767, the highest count that still fits.
    fs::remove(pack / "p0.idx");
    EXPECT_EQ(error_of(TrustLevel::Full), "opened");
}

} // namespace

// A pipe named as the user's file gives its bytes once; the open keeps
// them, so that the settled load (with the installation's file) parses the
// same configuration as the first load did, and a later open that is handed
// them parses it too.
TEST_F(OpenTest, AUserFileThatIsAPipeIsReadOnceAndKept)
{
    // Stands in as the system file, so the machine's own cannot set the key under test.
    test_support::write_file(home() / "empty", "");
    const auto child = test_support::run_in_child([&] {
        int fds[2];
        if (::pipe(fds) != 0) std::_Exit(3);
        const std::string text = "[core]\n\tcommitGraph = false\n";
        // The text is far smaller than a pipe's buffer, so the write finishes with no reader yet.
        // Closing the write end afterwards gives the reader an end of file instead of a wait.
        if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            std::_Exit(3);
        ::close(fds[1]);

        lib_git::Environment environment = this->environment();
        // Names the pipe's read end by its descriptor, so the path is good only in this process
        // while that stays open.
        const std::string pipe_path = "/dev/fd/" + std::to_string(fds[0]);
        environment.unset("GIT_CONFIG_NOSYSTEM");
        environment.set("GIT_CONFIG_SYSTEM", (home() / "empty").string());
        environment.set("GIT_CONFIG_GLOBAL", pipe_path);
        // No `git` to ask: the installation's file is skipped, the load
        // that settles it still happens.
        environment.set("PATH", (home() / "no-bin").string());
        // Discovery starts from the working directory itself.
        if (::chdir((home() / "repo").c_str()) != 0) std::_Exit(3);
        const lib_git::CurrentDirectory cwd = [] { return lib_git::current_directory(); };
        // The first open reads the pipe; the second is handed its bytes.
        const lib_git::NamedConfigBytes read_before = {{pipe_path, text}};
        // The first round drains the pipe, so in the second the setting can only come from the
        // bytes handed in.
        for (int open = 1; open <= 2; ++open) {
            auto repository = lib_git::discover_and_open(
                environment, cwd, {}, open == 1 ? lib_git::NamedConfigBytes{} : read_before);
            if (!repository) {
                std::printf("open %d: %s\n", open, repository.error().message.c_str());
                continue;
            }
            const auto seen = [](std::optional<bool> commit_graph) {
                // Holds only for a value that is present and false, as the pipe's text sets it; an
                // absent value counts as lost.
                return commit_graph == false ? "kept" : "lost";
            };
            // Taken before settle(), so it shows what the first load parsed.
            const std::string first =
                seen(repository->provisional_bool(lib_git::ProvisionalSetting::CommitGraph));
            const auto settled = repository->settle();
            std::printf(
                "open %d: %s, settled %s\n", open, first.c_str(),
                settled ? seen(repository->settled_config(*settled).get_bool("core.commitGraph"))
                        : "failed");
        }
    });
    EXPECT_EQ(child.out, "open 1: kept, settled kept\nopen 2: kept, settled kept\n");
    EXPECT_EQ(child.err, "");
    // Failed preparations end the child with 3, so 0 also shows that the pipe and the directory
    // were in place.
    EXPECT_EQ(child.status, 0);
}
