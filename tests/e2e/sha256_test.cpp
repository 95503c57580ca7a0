// Repositories whose objects are named by SHA-256, made by git as users make
// them: a remote and a clone of it over file://, each row one way of
// working. The listing is checked line for line against git's own answer
// for the same question; rows git cannot answer (a missing object, damage)
// pin the exact output, full ids in 64 digits.
#include "expected_output.hpp"
#include "harness.hpp"
#include "test_tools.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using test_support::expect_run;
using test_support::GitRepo;
using test_support::line;
using test_support::trim;

const std::vector<std::string> k_sha256 = {"--object-format=sha256"};

// A SHA-256 remote with a work tree and, once cloned, a clone of it where
// the program runs; one clock for both, so dates follow the order of making.
class Sha256Situation {
public:
    Sha256Situation() : m_clock(std::make_shared<test_support::GitClock>())
    {
        m_clock->step = 3600;
        upstream = std::make_unique<GitRepo>(m_tmp.path() / "upstream", k_sha256, m_clock);
        upstream->git({"config", "uploadpack.allowFilter", "true"});
        for (const char* title : {"first", "second", "third", "fourth"}) upstream->commit(title);
    }

    void clone_it(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args{"clone", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"file://" + upstream->path().string(), "clone"});
        test_support::git_in(m_tmp.path(), args);
        clone = std::make_unique<GitRepo>(m_tmp.path() / "clone", k_sha256, m_clock);
    }

    void commits(const std::vector<std::string>& titles)
    {
        for (const std::string& title : titles) clone->commit(title);
    }

    std::string git(const std::vector<std::string>& args) { return clone->git(args); }

    const fs::path& tmp() const { return m_tmp.path(); }
    fs::path git_dir() const { return clone->git_dir(); }
    fs::path loose_object(const std::string& id) const
    {
        return git_dir() / "objects" / id.substr(0, 2) / id.substr(2);
    }

private:
    test_support::TempDir m_tmp;
    std::shared_ptr<test_support::GitClock> m_clock;

public:
    std::unique_ptr<GitRepo> upstream;
    std::unique_ptr<GitRepo> clone;
};

struct Row {
    const char* name;
    // Builds the clone; returns the exact output when git cannot answer the
    // row, nullopt when git's answer is the expectation.
    std::function<std::optional<std::string>(Sha256Situation&)> build;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// What `git` (the installed one unless named) prints for `args` in `where`.
std::string git_output(const fs::path& where, const std::vector<std::string>& args,
                       const std::string& git = "git")
{
    test_support::RunOptions options;
    options.args = args;
    options.env = test_support::git_env();
    options.env["GIT_NO_REPLACE_OBJECTS"] = "1";
    options.cwd = where;
    const test_support::RunResult result = test_support::run_program(git, options);
    EXPECT_EQ(result.status, 0) << result.err;
    return result.out;
}

// git's answer as the program prints it: `git rev-list HEAD --not --remotes`,
// in git's order, which is the walk's for the rows' histories, each with
// its title.
std::string git_listing(const fs::path& where, const std::string& git = "git")
{
    std::string listing;
    std::istringstream ids(git_output(where, {"rev-list", "HEAD", "--not", "--remotes"}, git));
    for (std::string id; std::getline(ids, id);) {
        EXPECT_EQ(id.size(), 64u) << "a SHA-256 id";
        listing += line(id, trim(git_output(where, {"log", "-1", "--format=%s", id}, git)));
    }
    return listing;
}

// A commit-graph in the clone is what the row made: none unless it says so.
bool has_commit_graph(const fs::path& git_dir)
{
    return fs::exists(git_dir / "objects/info/commit-graph") ||
           fs::exists(git_dir / "objects/info/commit-graphs/commit-graph-chain");
}

class Sha256Repositories : public testing::TestWithParam<Row> {};

TEST_P(Sha256Repositories, ListWhatGitLists)
{
    const Row& row = GetParam();
    Sha256Situation situation;
    const std::optional<std::string> pinned = row.build(situation);
    ASSERT_EQ(trim(situation.git({"rev-parse", "--show-object-format"})), "sha256");
    const fs::path where = situation.clone->path();
    const std::string expected = pinned ? *pinned : git_listing(where);
    expect_run(test_support::run_in(where), expected, 0);
    if (has_commit_graph(situation.git_dir())) {
        SCOPED_TRACE("without the commit-graph");
        expect_run(test_support::run_in(where, {}, test_support::k_no_commit_graph), expected, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DailyWork, Sha256Repositories,
    testing::Values(
        Row{"CloneWithLocalCommitsLoose",
            [](Sha256Situation& s) -> std::optional<std::string> {
                s.clone_it();
                s.commits({"one", "two"});
                EXPECT_TRUE(fs::exists(s.loose_object(s.clone->rev("HEAD"))));
                return std::nullopt;
            }},
        Row{"AfterGcWithACommitGraph",
            [](Sha256Situation& s) -> std::optional<std::string> {
                s.clone_it();
                s.commits({"one", "two", "three"});
                s.git({"-c", "gc.writeCommitGraph=true", "gc", "-q"});
                EXPECT_TRUE(fs::exists(s.git_dir() / "objects/info/commit-graph"));
                EXPECT_FALSE(fs::exists(s.loose_object(s.clone->rev("HEAD"))));
                return std::nullopt;
            }},
        Row{"SplitCommitGraphChain",
            [](Sha256Situation& s) -> std::optional<std::string> {
                s.clone_it();
                s.commits({"one"});
                s.git({"commit-graph", "write", "--reachable", "--split"});
                s.commits({"two", "three"});
                s.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
                const std::string chain = test_support::read_file(
                    s.git_dir() / "objects/info/commit-graphs/commit-graph-chain");
                EXPECT_EQ(chain.size(), 2 * 65u) << "two layers named by 64 digits";
                return std::nullopt;
            }},
        Row{"FetchMovesTheRemoteAhead",
            [](Sha256Situation& s) -> std::optional<std::string> {
                s.clone_it();
                s.commits({"one", "two"});
                s.upstream->commit("fifth");
                s.upstream->commit("sixth");
                s.git({"fetch", "-q"});
                s.git({"commit-graph", "write", "--reachable"});
                s.commits({"three"});
                return std::nullopt;
            }},
        Row{"ShallowCloneOfDepthTwo",
            [](Sha256Situation& s) -> std::optional<std::string> {
                s.clone_it({"--depth", "2"});
                s.commits({"one"});
                // The only remote-tracking tip unrelated: the walk goes down
                // to the shallow boundary and stops there, as git does.
                const std::string unrelated = s.clone->commit_tree("unrelated");
                s.git({"update-ref", "refs/remotes/origin/main", unrelated});
                s.git({"update-ref", "-d", "--no-deref", "refs/remotes/origin/HEAD"});
                EXPECT_EQ(trim(test_support::read_file(s.git_dir() / "shallow")).size(), 64u);
                return std::nullopt;
            }},
        Row{"PartialCloneWithoutBlobs",
            [](Sha256Situation& s) -> std::optional<std::string> {
                s.clone_it({"--filter=blob:none"});
                s.commits({"one", "two"});
                EXPECT_EQ(trim(s.git({"config", "remote.origin.promisor"})), "true");
                return std::nullopt;
            }},
        Row{"PackedRefsWithAPeeledTag",
            [](Sha256Situation& s) -> std::optional<std::string> {
                s.clone_it();
                s.commits({"one", "two", "three"});
                s.git({"tag", "-a", "-m", "released", "v1", "HEAD~2"});
                s.git({"update-ref", "refs/remotes/origin/release", s.clone->rev("v1")});
                s.git({"pack-refs", "--all"});
                const std::string packed = test_support::read_file(s.git_dir() / "packed-refs");
                EXPECT_NE(packed.find("\n^" + s.clone->rev("HEAD~2") + "\n"), std::string::npos);
                return std::nullopt;
            }},
        Row{"AnnotatedTagAsARemoteTrackingTip",
            [](Sha256Situation& s) -> std::optional<std::string> {
                s.clone_it();
                s.commits({"one", "two", "three"});
                s.git({"tag", "-a", "-m", "reviewed", "reviewed", "HEAD~1"});
                s.git({"update-ref", "refs/remotes/origin/reviewed", s.clone->rev("reviewed")});
                return std::nullopt;
            }},
        Row{"MissingParentNamedInFull", [](Sha256Situation& s) -> std::optional<std::string> {
                s.clone_it();
                s.commits({"one", "two", "three"});
                const std::string gone = s.clone->rev("HEAD~2");
                fs::remove(s.loose_object(gone));
                return line(s.clone->rev("HEAD"), "three") + line(s.clone->rev("HEAD~1"), "two") +
                       "the listing ended early: commit " + gone +
                       " could not be read: An object with id " + gone + " could not be found\n";
            }}));

// References in a reftable stack, whose version 2 tables name SHA-256 in
// their header, as a git new enough to write them keeps them.
TEST(Sha256Reftable, CloneWithLocalCommitsListsWhatGitLists)
{
    const auto git = test_support::modern_git();
    ASSERT_TRUE(git.has_value()) << git.error();
    const test_support::TempDir tmp;
    GitRepo upstream(tmp.path() / "upstream", k_sha256);
    upstream.commit("first");
    upstream.commit("second");
    const fs::path clone = tmp.path() / "clone";
    git_output(tmp.path(),
               {"clone", "-q", "--ref-format=reftable", "file://" + upstream.path().string(),
                clone.string()},
               *git);
    git_output(clone, {"commit", "-q", "--allow-empty", "-m", "one"}, *git);
    git_output(clone, {"tag", "-a", "-m", "reviewed", "reviewed", "HEAD"}, *git);
    git_output(clone, {"commit", "-q", "--allow-empty", "-m", "two"}, *git);
    git_output(clone, {"commit", "-q", "--allow-empty", "-m", "three"}, *git);
    git_output(clone, {"update-ref", "refs/remotes/origin/reviewed", "reviewed"}, *git);
    ASSERT_EQ(trim(git_output(clone, {"rev-parse", "--show-ref-format"}, *git)), "reftable");
    const std::string tables = test_support::read_file(clone / ".git/reftable/tables.list");
    const std::string first_table = tables.substr(0, tables.find('\n'));
    EXPECT_EQ(test_support::read_file(clone / ".git/reftable" / first_table).substr(0, 5),
              std::string("REFT\x02", 5));
    const std::string expected = git_listing(clone, *git);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 2) << "two and three";
    expect_run(test_support::run_in(clone), expected, 0);
}

// Ids or files of the other hash in a SHA-256 repository are damage: the
// commit-graph is not used, a reference is warned about, and a format git
// refuses is refused.
class Sha256Mismatch : public testing::Test {
protected:
    Sha256Situation situation;

    void SetUp() override
    {
        situation.clone_it();
        situation.commits({"one", "two"});
    }

    fs::path where() const { return situation.clone->path(); }
};

// A graph written by a SHA-1 repository, put in place of the clone's own:
// its hash version is not the repository's, so the walk reads the objects.
TEST_F(Sha256Mismatch, Sha1CommitGraphIsNotUsed)
{
    const std::string expected = git_listing(where());
    GitRepo sha1(situation.tmp() / "sha1");
    sha1.commit("a");
    sha1.git({"commit-graph", "write", "--reachable"});
    fs::copy_file(sha1.git_dir() / "objects/info/commit-graph",
                  situation.git_dir() / "objects/info/commit-graph");
    expect_run(test_support::run_in(where()), expected, 0);
}

TEST_F(Sha256Mismatch, FortyDigitLooseRefIsWarnedAbout)
{
    const std::string expected = git_listing(where());
    GitRepo sha1(situation.tmp() / "sha1");
    test_support::write_file(situation.git_dir() / "refs/remotes/origin/sha1",
                             sha1.commit("a") + "\n");
    expect_run(test_support::run_in(where()),
               "failed to resolve remote branch reference: The reference at "
               "\"refs/remotes/origin/sha1\" could not be instantiated\n" +
                   expected,
               0);
}

// As git refuses it: the object format needs version 1.
TEST_F(Sha256Mismatch, Sha256UnderFormatVersionZeroIsRefused)
{
    situation.git({"config", "core.repositoryformatversion", "0"});
    expect_run(test_support::run_in(where()), "Failed to load the git configuration\n", 1);
}

} // namespace
