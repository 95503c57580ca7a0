// Which commits count as pushed, in the situations of daily work built with
// git itself: a remote-tracking branch contains its tip and every ancestor of
// it, and the listing is every commit HEAD reaches that none contains, in
// breadth-first order. Each situation is listed without a commit-graph, then
// with one; git's own answer for the same set is the reference wherever git
// gives one.
#include "expected_output.hpp"
#include "harness.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using test_support::expect_run;
using test_support::GitRepo;
using test_support::line;
using test_support::trim;

constexpr std::int64_t k_day = 86400;

// A remote ("upstream", a repository with a work tree) and a clone of it
// where the program runs. Both share one clock that moves on by hours, so
// that commit dates follow the order the commits were made in, with gaps
// wide enough that dates order a search without a graph.
class Situation {
public:
    Situation() : m_clock(std::make_shared<test_support::GitClock>())
    {
        m_clock->step = 5 * 3600;
        upstream = std::make_unique<GitRepo>(m_tmp.path() / "upstream", std::vector<std::string>{},
                                             m_clock);
    }

    // Commits on the upstream's current branch.
    void upstream_commits(const std::vector<std::string>& titles)
    {
        for (const std::string& title : titles) upstream->commit(title);
    }

    // Clones the upstream into "clone", with `options` for git clone.
    // Submodules are cloned from local paths too.
    void clone_it(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args{"-c", "protocol.file.allow=always", "clone", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"file://" + upstream->path().string(), "clone"});
        test_support::git_in(m_tmp.path(), args);
        clone =
            std::make_unique<GitRepo>(m_tmp.path() / "clone", std::vector<std::string>{}, m_clock);
    }

    void commits(const std::vector<std::string>& titles)
    {
        for (const std::string& title : titles) clone->commit(title);
    }

    std::string git(const std::vector<std::string>& args) { return clone->git(args); }

    // A commit object written as given into the clone, for dates of our own.
    std::string raw_commit(const std::string& title, const std::vector<std::string>& parents,
                           std::int64_t date)
    {
        std::string object = "tree " + trim(clone->git({"mktree"})) + "\n";
        for (const std::string& parent : parents) object += "parent " + parent + "\n";
        const std::string stamp = std::to_string(date) + " +0000";
        object += "author A <a@example.com> " + stamp + "\ncommitter C <c@example.com> " + stamp +
                  "\n\n" + title + "\n";
        return trim(clone->git({"hash-object", "-t", "commit", "-w", "--stdin"}, object));
    }

    // Moves the clock both repositories date their commits by, back when
    // `seconds` is negative: the commits made next are that much older.
    void move_clock(std::int64_t seconds) { m_clock->now += seconds; }

    const fs::path& tmp() const { return m_tmp.path(); }
    fs::path objects() const { return clone->git_dir() / "objects"; }

    // Where the program runs: the clone, unless a row moves it.
    fs::path where;

private:
    test_support::TempDir m_tmp;
    std::shared_ptr<test_support::GitClock> m_clock;

public:
    std::unique_ptr<GitRepo> upstream;
    std::unique_ptr<GitRepo> clone;
};

struct Row {
    const char* name;
    std::function<void(Situation&)> build;
    // The listed commits, as revisions of the clone, in listing order.
    std::vector<std::string> listed;
    // git cannot answer the row (a missing object, a tip that is no
    // commit): the expectation above stands alone.
    bool git_answers = true;
    // The row writes its own graph, or none can be written (a missing
    // object): the listing is checked with what the row leaves.
    bool row_sets_the_graph = false;
    // Commits dated more than a day before an ancestor: without a graph the
    // dates that bound the search mislead it, as documented, so only the
    // run with the row's graph is checked.
    bool exact_only_with_a_graph = false;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class PushedCommits : public testing::TestWithParam<Row> {
protected:
    // The expected output: a line per listed revision.
    static std::string expected_listing(const fs::path& where, const std::vector<std::string>& revs)
    {
        std::string expected;
        for (const std::string& rev : revs) {
            const std::string id = trim(test_support::git_in(where, {"rev-parse", rev}));
            expected +=
                line(id, trim(test_support::git_in(where, {"log", "-1", "--format=%s", id})));
        }
        return expected;
    }

    // The exact answer, from git, as a sorted set of ids: every commit HEAD
    // reaches but none of the remote-tracking refs does. `git rev-list HEAD
    // --not --remotes` is no reference: with commits dated before their
    // ancestors it can stop early too.
    static std::set<std::string> git_answer(const fs::path& where)
    {
        std::set<std::string> ids = rev_list(where, {"HEAD"});
        for (const std::string& pushed : rev_list(where, {"--remotes"})) ids.erase(pushed);
        return ids;
    }

    static std::set<std::string> rev_list(const fs::path& where,
                                          const std::vector<std::string>& revisions)
    {
        test_support::RunOptions options;
        options.args = {"rev-list"};
        options.args.insert(options.args.end(), revisions.begin(), revisions.end());
        options.env = test_support::base_env({{"GIT_NO_REPLACE_OBJECTS", "1"}});
        options.cwd = where;
        const test_support::RunResult result = test_support::run_program("git", options);
        EXPECT_EQ(result.status, 0) << result.err;
        std::set<std::string> ids;
        std::istringstream lines(result.out);
        for (std::string id; std::getline(lines, id);) ids.insert(id);
        return ids;
    }

    static std::set<std::string> listed_ids(const std::string& listing)
    {
        std::set<std::string> prefixes;
        std::istringstream lines(listing);
        for (std::string text; std::getline(lines, text);) prefixes.insert(text.substr(0, 9));
        return prefixes;
    }

    static std::set<std::string> short_ids(const std::set<std::string>& ids)
    {
        std::set<std::string> prefixes;
        for (const std::string& id : ids) prefixes.insert(id.substr(0, 9));
        return prefixes;
    }
};

TEST_P(PushedCommits, ListsEveryCommitNoRemoteTrackingBranchContains)
{
    const Row& row = GetParam();
    Situation situation;
    situation.upstream_commits({"base"});
    row.build(situation);
    const fs::path where = situation.where.empty() ? situation.clone->path() : situation.where;
    const std::string expected = expected_listing(where, row.listed);
    if (row.git_answers) {
        EXPECT_EQ(listed_ids(expected), short_ids(git_answer(where)));
    }

    if (!row.exact_only_with_a_graph) {
        SCOPED_TRACE("without a commit-graph");
        expect_run(test_support::run_in(where, {}, test_support::k_no_commit_graph), expected, 0);
    }
    if (!row.row_sets_the_graph) {
        test_support::git_in(where, {"commit-graph", "write", "--reachable"});
    }
    SCOPED_TRACE("with a commit-graph");
    expect_run(test_support::run_in(where), expected, 0);
}

// The upstream's commits after the clone, fetched.
void upstream_moves_on(Situation& s, const std::vector<std::string>& titles)
{
    s.upstream_commits(titles);
    s.git({"fetch", "-q"});
}

INSTANTIATE_TEST_SUITE_P(
    DailyWork, PushedCommits,
    testing::Values(
        Row{"HeadIsATip", [](Situation& s) { s.clone_it(); }, {}},
        Row{"ThreeCommitsOnTopOfTheRemote",
            [](Situation& s) {
                s.clone_it();
                s.commits({"one", "two", "three"});
            },
            {"HEAD", "HEAD~1", "HEAD~2"}},
        Row{"TopicOnAnOlderRemoteCommitAfterAFetch",
            [](Situation& s) {
                s.upstream_commits({"pushed"});
                s.clone_it();
                s.git({"checkout", "-q", "-b", "topic", "HEAD~1"});
                s.commits({"topic"});
                upstream_moves_on(s, {"moved on"});
            },
            {"HEAD"}},
        Row{"BehindTheRemoteAfterAFetch",
            [](Situation& s) {
                s.clone_it();
                upstream_moves_on(s, {"new"});
            },
            {}},
        Row{"DetachedAtAnOlderPushedCommit",
            [](Situation& s) {
                s.upstream_commits({"c1", "c2", "c3", "c4", "c5"});
                s.clone_it();
                s.git({"checkout", "-q", "--detach", "origin/main~5"});
            },
            {}},
        Row{"LocalBranchResetBehindItsRemote",
            [](Situation& s) {
                s.upstream_commits({"c1", "c2"});
                s.clone_it();
                s.git({"reset", "-q", "--hard", "HEAD~2"});
            },
            {}},
        Row{"AmendOfThePushedTip",
            [](Situation& s) {
                s.upstream_commits({"pushed"});
                s.clone_it();
                s.git({"commit", "-q", "--amend", "--allow-empty", "-m", "amended"});
            },
            {"HEAD"}},
        // M merges P, which is on the remote though no tip, and the tip R.
        Row{"MergeOfAPushedCommitAndTheTip",
            [](Situation& s) {
                s.upstream_commits({"P", "R"});
                s.clone_it();
                s.git({"reset", "-q", "--hard", "HEAD~1"});
                s.git({"merge", "-q", "--no-ff", "-m", "M", "origin/main"});
            },
            {"HEAD"}},
        // M merges the tip R and P, which exists only here.
        Row{"MergeOfTheTipAndALocalCommit",
            [](Situation& s) {
                s.upstream_commits({"R"});
                s.clone_it();
                s.git({"checkout", "-q", "-b", "side", "HEAD~1"});
                s.commits({"P"});
                s.git({"checkout", "-q", "main"});
                s.git({"merge", "-q", "--no-ff", "-m", "M", "side"});
            },
            {"HEAD", "HEAD^2"}},
        // Three local commits, then a pull that merges the remote's new one.
        Row{"PullWithAMergeListsEveryLocalCommit",
            [](Situation& s) {
                s.clone_it();
                s.commits({"L1", "L2", "L3"});
                s.upstream_commits({"R"});
                s.git({"pull", "-q", "--no-rebase", "--no-edit"});
            },
            {"HEAD", "HEAD^1", "HEAD^1~1", "HEAD^1~2"}},
        Row{"HistoryUnrelatedToEveryTip",
            [](Situation& s) {
                s.clone_it();
                s.git({"checkout", "-q", "--orphan", "other"});
                s.commits({"x", "y"});
            },
            {"HEAD", "HEAD~1"}},
        Row{"OneRemoteAheadAnotherBehind",
            [](Situation& s) {
                s.upstream_commits({"c1", "c2", "c3", "c4", "c5", "c6"});
                s.clone_it();
                s.git({"reset", "-q", "--hard", "HEAD~1"});
                s.git({"update-ref", "refs/remotes/upstream/main", "HEAD~5"});
            },
            {}},
        // upstream/main is one commit on HEAD~3; origin/main is HEAD~5.
        Row{"DivergedFromOneRemoteAndAheadOfAnother",
            [](Situation& s) {
                s.clone_it();
                s.commits({"l1", "l2", "l3", "l4", "l5"});
                const std::string u = s.clone->commit_tree("u", {s.clone->rev("HEAD~3")});
                s.git({"update-ref", "refs/remotes/upstream/main", u});
            },
            {"HEAD", "HEAD~1", "HEAD~2"}},
        // The submodule's checkout stays at the recorded commit while its
        // remote moves on.
        Row{"PinnedSubmoduleAfterItsRemoteMovedOn",
            [](Situation& s) {
                GitRepo library(s.tmp() / "library", {}, nullptr);
                library.commit("l1");
                library.commit("l2");
                s.upstream->git({"-c", "protocol.file.allow=always", "submodule", "add", "-q",
                                 "file://" + library.path().string(), "library"});
                s.upstream->git({"commit", "-q", "-m", "add the library"});
                library.commit("l3");
                s.clone_it({"--recurse-submodules"});
                s.where = s.clone->path() / "library";
                test_support::git_in(s.where, {"fetch", "-q"});
            },
            {}},
        Row{"ShallowCloneAfterAFetch",
            [](Situation& s) {
                s.upstream_commits({"c1", "c2", "c3"});
                s.clone_it({"--depth", "2"});
                s.commits({"local"});
                upstream_moves_on(s, {"c4"});
            },
            {"HEAD"}},
        // The only reference to the commit below the topic is an annotated tag.
        Row{"AnnotatedTagTip",
            [](Situation& s) {
                s.clone_it();
                s.commits({"tagged", "topic"});
                s.git({"tag", "-a", "-m", "a release", "v1", "HEAD~1"});
                s.git({"update-ref", "refs/remotes/origin/release", "v1"});
            },
            {"HEAD"}},
        // A tip that is a tree contains no commit.
        Row{"TipThatIsATree",
            [](Situation& s) {
                s.clone_it();
                s.commits({"local"});
                s.git({"symbolic-ref", "--delete", "refs/remotes/origin/HEAD"});
                s.git({"update-ref", "refs/remotes/origin/main", "HEAD^{tree}"});
            },
            {"HEAD", "HEAD~1"},
            false},
        // The tip's parent is gone from the clone: the tip has no parents as
        // far as the search knows, so nothing below it is taken for pushed.
        Row{"MissingCommitOnTheRemoteSide",
            [](Situation& s) {
                s.clone_it();
                s.commits({"local"});
                upstream_moves_on(s, {"gone", "tip"});
                const std::string gone = s.clone->rev("origin/main~1");
                fs::remove(s.objects() / gone.substr(0, 2) / gone.substr(2));
            },
            {"HEAD", "HEAD~1"},
            false,
            true},
        // The remote's tip C is dated exactly a day before its parent P, on
        // which HEAD has one commit of its own; base is far older.
        Row{"RemoteCommitADayOlderThanItsParent",
            [](Situation& s) {
                s.clone_it();
                const std::int64_t t = 1800000000;
                const std::string base = s.clone->rev("HEAD");
                const std::string p = s.raw_commit("P", {base}, t);
                const std::string c = s.raw_commit("C", {p}, t - k_day);
                s.git({"update-ref", "refs/remotes/origin/main", c});
                s.git({"update-ref", "refs/heads/main", s.raw_commit("mine", {p}, t + 100)});
            },
            {"HEAD"}},
        // A graph written before the last fetch and the last commits.
        Row{"CommitsNewerThanTheGraphOnBothSides",
            [](Situation& s) {
                s.clone_it();
                s.commits({"x"});
                s.git({"commit-graph", "write", "--reachable"});
                upstream_moves_on(s, {"d", "e"});
                s.git({"merge", "-q", "--no-ff", "-m", "M", "origin/main~1"});
            },
            {"HEAD", "HEAD^1"},
            true,
            true},
        // The graph holds only c0 ("base"); HEAD is c1, a root. The one
        // remote-tracking tip is an annotated tag of c2, which merges c0 and
        // c1 and is dated 24 years before c1.
        Row{"TagOfAnOldMergeOfHeadNewerThanTheGraph",
            [](Situation& s) {
                s.clone_it();
                s.git({"commit-graph", "write", "--reachable"});
                const std::string c0 = s.clone->rev("HEAD");
                s.git({"checkout", "-q", "--orphan", "root"});
                const std::string c1 = s.clone->commit("c1");
                s.move_clock(-24 * 365 * k_day);
                const std::string c2 = s.clone->commit_tree("c2", {c0, c1});
                s.git({"tag", "-a", "-m", "merged long ago", "v2", c2});
                s.git({"symbolic-ref", "--delete", "refs/remotes/origin/HEAD"});
                s.git({"update-ref", "refs/remotes/origin/main", "v2"});
            },
            {},
            true,
            true,
            true},
        // A graph written before two local commits and a fetch: the remote
        // merged the first of them and went on with commits dated three
        // weeks before it, each an hour after its parent.
        Row{"FetchedCommitsDatedWeeksBeforeTheirParentsAboveAStaleGraph",
            [](Situation& s) {
                s.clone_it();
                s.git({"commit-graph", "write", "--reachable"});
                s.commits({"l1", "l2"});
                s.git({"branch", "l1", "HEAD~1"});
                s.upstream->git({"fetch", "-q", s.clone->path().string(), "l1"});
                s.upstream->git({"merge", "-q", "--ff-only", "FETCH_HEAD"});
                s.move_clock(-21 * k_day);
                s.upstream_commits({"r1", "r2", "r3"});
                s.git({"fetch", "-q"});
            },
            {"HEAD"},
            true,
            true,
            true}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
