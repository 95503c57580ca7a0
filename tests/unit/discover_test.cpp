/*
 * Checks how a git directory is recognized, how the search climbs from the working directory to a
 * repository, how a commondir file is read, and how ownership decides trust. The tests work on
 * real directories in temporary places, and the describe() helpers flatten a result into one
 * string, so a single comparison covers path, trust and error text. The search starts from the
 * working directory, which the whole process shares, so tests enter a directory through ScopedCwd,
 * or in a forked child where the user must change too.
 */
#include "harness.hpp"
#include "lib_git/discover.hpp"

#include <cerrno>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lib_git::TrustLevel;
using test_support::inside_a_repository;

// Runs a test body in another working directory and comes back.
class ScopedCwd {
public:
    // The old directory is saved in the initializer list, before the body changes it. If the
    // change throws, the destructor does not run, and the process is still where it was.
    explicit ScopedCwd(const fs::path& dir) : m_previous(fs::current_path())
    {
        fs::current_path(dir);
    }
    // A copy would go back a second time, at some later point, and move the process out from under
    // another test.
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;
    ~ScopedCwd() { fs::current_path(m_previous); }

private:
    // An absolute path, so going back works from wherever the test ended up.
    fs::path m_previous;
};

// The search from the process's working directory, with no variables set.
lib_git::Result<lib_git::DiscoveredRepository> discover()
{
    return lib_git::discover_repository(lib_git::Environment{}, lib_git::current_directory);
}

std::string describe(const lib_git::Result<lib_git::DiscoveredRepository>& found)
{
    if (!found) return "error: " + found.error().message;
    // The path is printed as returned and not normalized, because the tests also fix whether it is
    // relative, like ".git", or absolute.
    return found->git_dir.string() +
           (found->trust == TrustLevel::Full ? " (full trust)" : " (reduced trust)");
}

std::string describe(const std::optional<fs::path>& git_dir)
{
    // The text for an empty optional must match the one AcceptsOnlyCompleteGitDirectories uses for
    // a refused candidate.
    return git_dir ? git_dir->string() : "no git directory";
}

// A repository with one commit, a bare one, and the damaged copies and link
// files the Git-directory test must tell apart.
class GitDirectoryTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so the whole tree is built again each
    // time and a test may add to it freely.
    void SetUp() override
    {
        test_support::GitRepo work(root() / "repo");
        // The worktree added further down needs a commit to check out.
        work.commit("first");
        test_support::GitRepo bare(root() / "bare.git", {"--bare"});
        // Each of these starts as a complete repository and then has one thing spoiled, so a
        // refusal can be blamed on that one thing.
        for (const char* name : {"no-head", "bad-head", "no-objects", "no-refs", "dir-commondir"}) {
            test_support::GitRepo damaged(root() / name);
            (void)damaged;
        }
        fs::remove(root() / "no-head/.git/HEAD");
        // The HEAD file is there and has the right form, but its target climbs out of the refs
        // with "..", which no valid reference name may contain.
        test_support::write_file(root() / "bad-head/.git/HEAD", "ref: ../../config\n");
        fs::remove_all(root() / "no-objects/.git/objects");
        fs::remove_all(root() / "no-refs/.git/refs");
        fs::create_directory(root() / "dir-commondir/.git/commondir");

        // A relative target counts from the directory that holds the link file, not from the
        // working directory.
        test_support::write_file(root() / "relative-link/.git", "gitdir: ../repo/.git\n");
        test_support::write_file(root() / "absolute-link/.git",
                                 "gitdir: " + work_git_dir() + "\r\n");
        // Lacks the blank after the colon, which is part of the prefix.
        test_support::write_file(root() / "no-prefix-link/.git", "gitdir:../repo/.git\n");
        test_support::write_file(root() / "empty-link/.git", "gitdir: \n");
        test_support::write_file(root() / "link-to-nothing/.git", "gitdir: ../nowhere\n");
        // The target exists but holds nothing except a link file of its own, so this also shows
        // that one link is not followed into another.
        test_support::write_file(root() / "link-to-plain-dir/.git", "gitdir: ../relative-link\n");
        // A link file may be padded up to the limit with line ends.
        test_support::write_file(root() / "largest-link/.git",
                                 padded("gitdir: ../repo/.git", 65536));
        // One byte over the limit. The text would still name a valid repository, so only the size
        // can cause the refusal.
        test_support::write_file(root() / "too-large-link/.git",
                                 padded("gitdir: ../repo/.git", 65537));

        // A linked work tree, with a commondir file naming the main one.
        work.git({"worktree", "add", "-q", "-b", "side", (root() / "worktree").string()});
        // Has its own HEAD, objects and refs, and would pass without the commondir file. Since
        // that file names a directory that does not exist, the candidate must be refused.
        fs::create_directories(root() / "lost-common");
        test_support::write_file(root() / "lost-common/HEAD", "ref: refs/heads/main\n");
        test_support::write_file(root() / "lost-common/commondir", "../nowhere\n");
        fs::create_directories(root() / "lost-common/objects");
        fs::create_directories(root() / "lost-common/refs");

        // git's HEAD stub of a reftable repository, which stands for the
        // stack only where there is one.
        for (const char* name : {"stub", "stub-no-line-feed", "stub-no-stack", "stub-list-dir",
                                 "stub-trailing-space"}) {
            test_support::GitRepo stubbed(root() / name);
            (void)stubbed;
            const fs::path git_dir = root() / name / ".git";
            fs::create_directories(git_dir / "reftable");
            // Replaces the HEAD that the new repository came with; the lines after the loop then
            // vary one detail for each name.
            test_support::write_file(git_dir / "HEAD", "ref: refs/heads/.invalid\n");
            test_support::write_file(git_dir / "reftable/tables.list", "");
        }
        test_support::write_file(root() / "stub-no-line-feed/.git/HEAD",
                                 "ref: refs/heads/.invalid");
        fs::remove_all(root() / "stub-no-stack/.git/reftable");
        // Something named tables.list is still there, but as a directory it is no list of a stack.
        fs::remove(root() / "stub-list-dir/.git/reftable/tables.list");
        fs::create_directory(root() / "stub-list-dir/.git/reftable/tables.list");
        // The blank before the line feed makes this a different target from the stub's, so the
        // existing stack does not help.
        test_support::write_file(root() / "stub-trailing-space/.git/HEAD",
                                 "ref: refs/heads/.invalid \n");
    }

    const fs::path& root() const { return m_dir.path(); }
    std::string work_git_dir() const { return (root() / "repo/.git").string(); }

    static std::string padded(const std::string& text, std::size_t size)
    {
        // `size` must not be smaller than the text, or the unsigned subtraction wraps round.
        // "gitdir: ../repo/.git" has 20 bytes, so a size of 65536 adds 65516 line feeds.
        return text + std::string(size - text.size(), '\n');
    }

private:
    test_support::TempDir m_dir;
};

TEST_F(GitDirectoryTest, AcceptsOnlyCompleteGitDirectories)
{
    // Pairs a candidate below the root with the git directory expected for it; nullopt means
    // refused. A link file yields its target, not itself. The linked work tree yields its own
    // directory under worktrees, which has no objects and passes through its commondir.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"repo/.git", work_git_dir()},
        {"repo", std::nullopt},
        {"bare.git", (root() / "bare.git").string()},
        {"missing", std::nullopt},
        {"no-head/.git", std::nullopt},
        {"bad-head/.git", std::nullopt},
        {"no-objects/.git", std::nullopt},
        {"no-refs/.git", std::nullopt},
        // An unreadable commondir counts as absent here; the open reports it.
        {"dir-commondir/.git", (root() / "dir-commondir/.git").string()},
        {"relative-link/.git", work_git_dir()},
        {"absolute-link/.git", work_git_dir()},
        {"no-prefix-link/.git", std::nullopt},
        {"empty-link/.git", std::nullopt},
        {"link-to-nothing/.git", std::nullopt},
        {"link-to-plain-dir/.git", std::nullopt},
        {"largest-link/.git", work_git_dir()},
        {"too-large-link/.git", std::nullopt},
        {"worktree/.git", work_git_dir() + "/worktrees/worktree"},
        {"lost-common", std::nullopt},
        {"stub/.git", (root() / "stub/.git").string()},
        {"stub-no-line-feed/.git", (root() / "stub-no-line-feed/.git").string()},
        {"stub-no-stack/.git", std::nullopt},
        {"stub-list-dir/.git", std::nullopt},
        {"stub-trailing-space/.git", std::nullopt},
    };
    for (const auto& [candidate, expected] : cases) {
        const auto git_dir = lib_git::git_directory_of(root() / candidate);
        EXPECT_EQ(describe(git_dir), expected.value_or("no git directory"))
            << "candidate: " << candidate;
    }
}

TEST_F(GitDirectoryTest, DiscoveryClimbsToTheNearestRepository)
{
    fs::create_directories(root() / "repo/a/b");
    fs::create_directories(root() / "no-head/sub");
    const std::string work = work_git_dir();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"repo", ".git (full trust)"},
        {"repo/a/b", work + " (full trust)"},
        {"repo/.git", ". (full trust)"},
        {"repo/.git/refs/heads", work + " (full trust)"},
        {"bare.git", ". (full trust)"},
        {"bare.git/objects", (root() / "bare.git").string() + " (full trust)"},
        {"worktree", work + "/worktrees/worktree (full trust)"},
        {"relative-link", work + " (full trust)"},
    };
    for (const auto& [cwd, expected] : cases) {
        // Lives for one round of the loop, so the old directory is back before the next case is
        // entered.
        ScopedCwd in(root() / cwd);
        EXPECT_EQ(describe(discover()), expected) << "in " << cwd;
    }
}

TEST_F(GitDirectoryTest, DiscoveryPassesOverBrokenRepositoriesToTheRoot)
{
    // The climb goes on above the temporary directory, so a repository around it would be found
    // and the expected error would not appear.
    if (inside_a_repository(root())) GTEST_SKIP() << "the temporary directory is in a repository";
    const std::string not_found = "error: Could not find a git repository in '.' or in any of its "
                                  "parents";
    for (const char* cwd : {"no-head", "no-head/sub", "no-objects", "too-large-link", "."}) {
        // Creates no-head/sub; the other directories exist already, for which this call does
        // nothing.
        fs::create_directories(root() / cwd);
        ScopedCwd in(root() / cwd);
        EXPECT_EQ(describe(discover()), not_found) << "in " << cwd;
    }
}

TEST(Discovery, FailsWhenTheWorkingDirectoryIsGone)
{
    test_support::TempDir dir;
    const fs::path gone = dir.path() / "gone";
    fs::create_directory(gone);
    // Entered before it is removed: Linux lets an empty directory be removed while it is a working
    // directory, and asking for the current path then fails. The way back is not affected, as it
    // leads to the directory saved earlier.
    ScopedCwd in(gone);
    fs::remove(gone);
    EXPECT_EQ(describe(discover()), "error: Could not obtain the current working directory");
}

TEST(Discovery, StopsAtTheDeviceBoundary)
{
    // A memory file system mounted below the root is the usual case.
    const test_support::OtherDeviceDir dir;
    // Not every machine offers a second file system to write to, so the test is skipped with the
    // reason the helper gives.
    if (!dir.skip_reason().empty()) GTEST_SKIP() << dir.skip_reason();
    fs::create_directories(dir.path() / "a/b");
    ScopedCwd in(dir.path() / "a/b");
    EXPECT_EQ(describe(discover()),
              "error: Could not find a git repository in '.' or in any of its parents within "
              "device limits below '" +
                  dir.limit().string() + "'");
}

// A directory on the way up that the user cannot examine. Root may examine
// anything, so the search runs in a child that drops to another user.
TEST(Discovery, NamesADirectoryThatCannotBeExamined)
{
    // Only root may change to another user, and the permissions below would not stop root itself.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    test_support::TempDir dir;
    const fs::path locked = dir.path() / "locked";
    fs::create_directories(locked / "a/b");
    fs::permissions(dir.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Other users may pass through the temporary directory, `a` and `a/b`, but not through
    // `locked`. Looking up the full path of `a` therefore fails although `a` would admit them, and
    // that is why the expected message names `a`.
    fs::permissions(locked, fs::perms::owner_all);
    fs::permissions(locked / "a", fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(locked / "a/b", fs::perms::owner_all | fs::perms::others_exec);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child changes its user for good, so this cannot happen in the test process. It leaves
    // through _exit(), which skips destructors and exit handlers and so leaves the temporary
    // directory to the parent.
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // Stays as it is if a step below fails, so the parent's comparison then fails with this
        // text.
        std::string message = "setup failed";
        // The order matters: the directory must be entered while still root, since the new user
        // cannot pass `locked`, and the group must change before the user, since afterwards the
        // right to do so is gone.
        if (::chdir((locked / "a/b").c_str()) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0)
            message = describe(discover());
        [[maybe_unused]] auto written = ::write(pipe_fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string message;
    char buffer[512];
    // Reads until the end of the pipe, which comes only because the parent has closed its own
    // writing end as well.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, n);
    ::close(pipe_fds[0]);
    // Filled in when the child is reaped but not examined; the message decides the test.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(message, "error: Failed to access a directory, or path is not a directory: '" +
                           (locked / "a").string() + "'");
}

TEST(CommonDir, IsReadWithItsLimitAndErrors)
{
    test_support::TempDir dir;
    const fs::path git_dir = dir.path() / "gitdir";
    fs::create_directories(git_dir);
    const fs::path file = git_dir / "commondir";
    struct Case {
        const char* name;
        std::optional<std::string> content; // nullopt: no file; "<dir>": a directory
        std::string expected;
    };
    // A relative entry is appended to the git directory and its ".." parts are kept, while an
    // absolute one replaces it. An empty entry gives the git directory itself, without the
    // trailing slash that appending an empty path would leave. The directory named need not exist.
    // At 65537 bytes the file is refused, not cut short.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, git_dir.string()},
        {"relative", "../..\n", (git_dir / "../..").string()},
        {"absolute with trailing blanks", "/srv/main.git \t\r\n", "/srv/main.git"},
        {"empty", "\n", git_dir.string()},
        {"at the limit", std::string(65536, 'x'), (git_dir / std::string(65536, 'x')).string()},
        {"over the limit", std::string(65537, 'x'),
         "error: Refusing to open files larger than 65536 bytes, '" + file.string() +
             "' was 65537 bytes large"},
        {"a directory", "<dir>", "error: Is a directory (os error 21)"},
    };
    for (const auto& [name, content, expected] : cases) {
        // Clears what the previous case left, be it a file or a directory.
        fs::remove_all(file);
        // An empty optional equals no string, so the "no file" case fails both conditions and
        // creates nothing.
        if (content == "<dir>")
            fs::create_directory(file);
        else if (content)
            test_support::write_file(file, *content);
        const auto common = lib_git::read_common_dir(git_dir);
        EXPECT_EQ(common ? common->string() : "error: " + common.error().message, expected) << name;
    }
}

TEST(Trust, SudoUidIsADecimalThirtyTwoBitNumber)
{
    // The largest value accepted is 4294967295, which is 2^32 - 1; one more is refused and does
    // not wrap to 0. A single plus sign and leading zeros are allowed, and "007" is 7. Blanks,
    // other signs and a hex prefix are refused.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
        {"1000", 1000},
        {"+1000", 1000},
        {"0", 0},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"0x10", std::nullopt},
        {"++1", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(lib_git::parse_sudo_uid(text), expected) << "SUDO_UID=\"" << text << "\"";
}

TEST(Trust, OwnerOrSudoCallerIsTrustedFully)
{
    struct Case {
        uid_t owner;
        uid_t effective;
        const char* sudo_uid;
        TrustLevel expected;
    };
    // The user ids are plain arguments, so no case needs root or a real file. A matching owner has
    // full trust whatever SUDO_UID says. With effective user 0, a SUDO_UID equal to the owner
    // restores it, and one that does not parse, like "1000x", counts as no match and not as an
    // error.
    const std::vector<Case> cases = {
        {1000, 1000, nullptr, TrustLevel::Full}, {1000, 1000, "2000", TrustLevel::Full},
        {1000, 0, nullptr, TrustLevel::Reduced}, {1000, 0, "1000", TrustLevel::Full},
        {1000, 0, "+1000", TrustLevel::Full},    {1000, 0, "2000", TrustLevel::Reduced},
        {1000, 0, "1000x", TrustLevel::Reduced}, {1000, 0, "", TrustLevel::Reduced},
    };
    for (const auto& [owner, effective, sudo_uid, expected] : cases)
        EXPECT_EQ(lib_git::trust_for_owner(owner, effective, sudo_uid), expected)
            << "owner " << owner << ", effective " << effective << ", SUDO_UID "
            << (sudo_uid ? sudo_uid : "unset");
}

TEST(Trust, JudgesTheCandidateItselfNotALinkTarget)
{
    test_support::TempDir dir;
    const fs::path mine = dir.path() / "mine";
    const fs::path theirs = dir.path() / "theirs";
    const fs::path link = dir.path() / "link";
    fs::create_directory(mine);
    fs::create_directory(theirs);
    fs::create_directory_symlink(theirs, link);
    // Giving a directory away normally needs root. Without it `theirs` keeps its owner and the
    // check for reduced trust is left out.
    const bool can_chown = ::chown(theirs.c_str(), ::geteuid() + 1, ::getegid()) == 0;
    // Without SUDO_UID the outcome does not depend on whether the tests were started through sudo.
    const lib_git::Environment no_sudo;

    EXPECT_EQ(lib_git::trust_level_of(mine, no_sudo), TrustLevel::Full);
    // The link belongs to the current user, whoever owns its target, so it is trusted fully even
    // where `theirs` is not.
    EXPECT_EQ(lib_git::trust_level_of(link, no_sudo), TrustLevel::Full);
    if (can_chown) {
        EXPECT_EQ(lib_git::trust_level_of(theirs, no_sudo), TrustLevel::Reduced);
    }
    const auto missing = lib_git::trust_level_of(dir.path() / "missing", no_sudo);
    // Asserted and not just expected, because the next line reads the error, which exists only on
    // failure.
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "Could not determine trust level for path '" +
                                           (dir.path() / "missing").string() + "'.");
}

} // namespace
