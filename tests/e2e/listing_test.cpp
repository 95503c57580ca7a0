// The listing as a user meets it: which commits are printed, in what order,
// how each line looks, and how the run ends when the history or the output
// fails on the way.
#include "expected_output.hpp"
#include "harness.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using test_support::expect_run;
using test_support::line;
using test_support::trim;

class Listing : public testing::Test {
protected:
    Listing() { empty_tree = trim(repo.git({"mktree"})); }

    // A commit of the empty tree with `parents`, made without touching HEAD.
    std::string commit(const std::string& message, const std::vector<std::string>& parents = {})
    {
        return repo.commit_tree(message, parents);
    }

    // A commit object written as given, for messages that commit-tree would
    // re-encode.
    std::string raw_commit(const std::string& message, const std::string& parent)
    {
        const std::string object = "tree " + empty_tree + "\nparent " + parent +
                                   "\nauthor A <a@example.com> 1700000000 +0000\n"
                                   "committer C <c@example.com> 1700000000 +0000\n\n" +
                                   message;
        return trim(repo.git({"hash-object", "-t", "commit", "-w", "--stdin"}, object));
    }

    void set_branch(const std::string& id) { repo.git({"update-ref", "refs/heads/main", id}); }
    void set_remote(const std::string& id, const std::string& name = "main")
    {
        repo.git({"update-ref", "refs/remotes/origin/" + name, id});
    }

    test_support::RunResult run() const { return test_support::run_in(repo.path()); }

    fs::path objects() const { return repo.path() / ".git" / "objects"; }
    fs::path loose_object(const std::string& id) const
    {
        return objects() / id.substr(0, 2) / id.substr(2);
    }

    test_support::TempDir tmp;
    test_support::GitRepo repo{tmp.path() / "repo"};
    std::string empty_tree;
};

TEST_F(Listing, EverythingPushedPrintsNothing)
{
    const std::string a = commit("a");
    const std::string b = commit("b", {a});
    set_branch(b);
    set_remote(b);
    expect_run(run(), "", 0);
}

TEST_F(Listing, StopsAtTheFirstTipAndListsFromTheNewest)
{
    const std::string a = commit("a");
    const std::string b = commit("b", {a});
    const std::string c = commit("c", {b});
    set_branch(c);
    set_remote(a);
    expect_run(run(), line(c, "c") + line(b, "b"), 0);

    // Run from a subdirectory of the work tree, the result is the same.
    fs::create_directories(repo.path() / "sub" / "dir");
    expect_run(test_support::run_in(repo.path() / "sub" / "dir"), line(c, "c") + line(b, "b"), 0);
}

TEST_F(Listing, WithoutAReachableTipTheWholeHistoryIsListed)
{
    // Two roots under a merge, and a remote that shares nothing with them.
    const std::string r1 = commit("root one");
    const std::string r2 = commit("root two");
    const std::string m = commit("merge", {r1, r2});
    set_branch(m);
    set_remote(commit("unrelated"));
    expect_run(run(), line(m, "merge") + line(r1, "root one") + line(r2, "root two"), 0);
}

TEST_F(Listing, BranchResetBehindItsRemoteListsItsWholeHistory)
{
    const std::string a = commit("a");
    const std::string b = commit("b", {a});
    const std::string c = commit("c", {b});
    set_remote(c);
    set_branch(b);
    expect_run(run(), line(b, "b") + line(a, "a"), 0);
}

TEST_F(Listing, DetachedHeadIsListedFromItsCommit)
{
    const std::string a = commit("a");
    const std::string b = commit("b", {a});
    const std::string c = commit("c", {b});
    set_branch(c);
    set_remote(a);
    repo.git({"update-ref", "--no-deref", "HEAD", b});
    expect_run(run(), line(b, "b"), 0);
}

// Breadth first by parents, not by date: T is younger than P and S.
TEST_F(Listing, MergesAreListedBreadthFirst)
{
    const std::string r = commit("R");
    const std::string s = commit("S", {r});
    const std::string t = commit("T", {r});
    const std::string p = commit("P", {s});
    const std::string q = commit("Q", {t});
    const std::string m = commit("M", {p, q});
    set_branch(m);
    set_remote(r);
    expect_run(run(), line(m, "M") + line(p, "P") + line(q, "Q") + line(s, "S") + line(t, "T"), 0);
}

// Only a tip itself stops the walk: P is on the remote, but no tip is P.
TEST_F(Listing, ATipReachedLaterDoesNotStopTheWalkEarlier)
{
    const std::string base = commit("base");
    const std::string p = commit("P", {base});
    const std::string r = commit("R", {p});
    const std::string m = commit("M", {p, r});
    set_branch(m);
    set_remote(r);
    expect_run(run(), line(m, "M") + line(p, "P"), 0);
}

TEST_F(Listing, UnbornHeadIsAnErrorWithOrWithoutRemotes)
{
    const std::string prefix = "The rev-spec is malformed and misses a ref name";
    for (bool with_remote : {false, true}) {
        if (with_remote) set_remote(commit("on the remote"));
        const test_support::RunResult result = run();
        EXPECT_EQ(result.out.substr(0, prefix.size()), prefix) << result.out;
        EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 1);
    }
}

TEST_F(Listing, TitlesAreTheFirstParagraphDecodedAndTrimmed)
{
    const std::string plain = commit("Fix parser\n\nLonger text\n");
    const std::string two_lines = commit("First line\nsecond line\n\nBody", {plain});
    // A Latin-1 e-acute, which is no UTF-8.
    const std::string latin1 = raw_commit("  Caf\xE9 au lait \t\n\nbody", two_lines);
    const std::string crlf = commit("Subject\r\n\r\nBody", {latin1});
    const std::string empty = commit("", {crlf});
    set_branch(empty);
    set_remote(commit("remote"));
    expect_run(run(),
               line(empty, "") + line(crlf, "Subject") + line(latin1, "Caf\uFFFD au lait") +
                   line(two_lines, "First line\nsecond line") + line(plain, "Fix parser"),
               0);
}

TEST_F(Listing, WarningsComeBeforeTheListing)
{
    const std::string a = commit("a");
    const std::string b = commit("b", {a});
    set_branch(b);
    set_remote(a);
    test_support::write_file(repo.path() / ".git/refs/remotes/origin/broken", "rubbish\n");
    expect_run(run(),
               "failed to resolve remote branch reference: The reference at "
               "\"refs/remotes/origin/broken\" could not be instantiated\n" +
                   line(b, "b"),
               0);
}

TEST_F(Listing, ShortIdIsBrightYellowWhenColourIsOn)
{
    const std::string a = commit("a");
    const std::string b = commit("title");
    set_branch(b);
    set_remote(a);
    const std::string coloured = "\x1b[93m" + b.substr(0, 9) + "\x1b[0m title\n";
    struct Case {
        const char* name;
        test_support::Environment env;
        test_support::Stream out;
        std::string expected;
    };
    const Case cases[] = {
        {"pipe", {}, test_support::Stream::Pipe, line(b, "title")},
        {"file", {}, test_support::Stream::File, line(b, "title")},
        {"forced_on_a_pipe", {{"CLICOLOR_FORCE", "1"}}, test_support::Stream::Pipe, coloured},
        {"terminal", {}, test_support::Stream::Terminal, coloured},
        {"terminal_with_no_color",
         {{"NO_COLOR", "1"}},
         test_support::Stream::Terminal,
         line(b, "title")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::RunOptions options;
        options.env = test_support::base_env(c.env);
        options.cwd = repo.path();
        options.out = c.out;
        expect_run(test_support::run(options), c.expected, 0);
    }
}

// History that the walk reads from commit objects, with one of them gone.
class MissingObject : public Listing {
protected:
    void SetUp() override
    {
        a = commit("a");
        b = commit("b", {a});
        c = commit("c", {b});
        d = commit("d", {c});
        set_branch(d);
        set_remote(commit("unrelated"));
    }

    std::string a, b, c, d;
};

TEST_F(MissingObject, WalkEndsSilentlyWhereAParentIsMissing)
{
    fs::remove(loose_object(b));
    expect_run(run(), line(d, "d") + line(c, "c"), 0);
}

// With a commit-graph the walk does not need the object, but printing does:
// the lines before it stay printed and the run fails.
TEST_F(MissingObject, ListedCommitThatCannotBeFoundFailsTheRun)
{
    repo.git({"commit-graph", "write", "--reachable"});
    fs::remove(loose_object(b));
    expect_run(run(),
               line(d, "d") + line(c, "c") + "An object with id " + b + " could not be found\n", 1);

    // Without the graph, by configuration, the walk reads objects again.
    repo.git({"config", "core.commitGraph", "false"});
    expect_run(run(), line(d, "d") + line(c, "c"), 0);
}

TEST_F(MissingObject, ListedIdThatIsNoCommitFailsTheRun)
{
    repo.git({"commit-graph", "write", "--reachable"});
    // The object file of b now holds a blob.
    const std::string blob = trim(repo.git({"hash-object", "-w", "--stdin"}, "not a commit\n"));
    fs::remove(loose_object(b));
    fs::copy_file(loose_object(blob), loose_object(b));
    const test_support::RunResult result = run();
    expect_run(result,
               line(d, "d") + line(c, "c") + "Object named " + b +
                   " was supposed to be of kind commit, but was kind blob.\n",
               1);
}

// The walk needs only the parent lines of a commit; printing needs the whole
// header, so a commit without author and committer fails where it is listed.
TEST_F(Listing, ListedCommitWhoseHeaderDoesNotParseFailsTheRun)
{
    const std::string a = commit("a");
    const std::string bad =
        trim(repo.git({"hash-object", "-t", "commit", "-w", "--stdin", "--literally"},
                      "tree " + empty_tree + "\nparent " + a + "\n\nbad\n"));
    const std::string c = commit("c", {bad});
    set_branch(c);
    set_remote(a);
    expect_run(run(), line(c, "c") + "object parsing failed\n", 1);
}

// A long listing is printed in bursts of lines; wherever the commit that
// does not parse stands, before, at or after the end of a burst, every line
// before it is printed and none after, with the commit-graph and without.
TEST_F(Listing, LongListingFailsExactlyWhereTheUnparseableCommitStands)
{
    for (const int position : {1, 256, 257, 600}) {
        SCOPED_TRACE("position " + std::to_string(position));
        const std::string below = commit("below " + std::to_string(position));
        const std::string bad =
            trim(repo.git({"hash-object", "-t", "commit", "-w", "--stdin", "--literally"},
                          "tree " + empty_tree + "\nparent " + below + "\n\nbad\n"));
        // The good commits on top of it, oldest first, titled by their
        // place in the listing.
        std::string stream;
        for (int above = position - 1; above >= 1; --above) {
            const std::string title = "c" + std::to_string(above);
            stream += "commit refs/heads/main\ncommitter C <c@example.com> 1700000000 +0000\n"
                      "data " +
                      std::to_string(title.size()) + "\n" + title + "\n";
            if (above == position - 1) stream += "from " + bad + "\n";
            stream += "\n";
        }
        set_branch(bad);
        if (!stream.empty()) repo.git({"fast-import", "--quiet", "--force"}, stream);
        set_remote(below);

        std::string expected;
        if (position > 1) {
            const std::string ids =
                repo.git({"rev-list", "-n", std::to_string(position - 1), "refs/heads/main"});
            int place = 1;
            for (std::size_t at = 0; at < ids.size(); at = ids.find('\n', at) + 1)
                expected += line(ids.substr(at, 40), "c" + std::to_string(place++));
            ASSERT_EQ(place, position);
        }
        expected += "object parsing failed\n";

        repo.git({"commit-graph", "write", "--reachable"});
        expect_run(run(), expected, 1);
        expect_run(test_support::run_in(repo.path(), {}, test_support::k_no_commit_graph), expected,
                   1);
    }
}

// The same history listed with a single graph file, a split chain and none.
TEST_F(Listing, CommitGraphDoesNotChangeTheListing)
{
    const std::string r = commit("R");
    const std::string s = commit("S", {r});
    const std::string t = commit("T", {r});
    const std::string o = commit("O", {s, t, r});
    const std::string p = commit("P", {o});
    set_branch(p);
    set_remote(commit("unrelated"));
    const std::string expected =
        line(p, "P") + line(o, "O") + line(s, "S") + line(t, "T") + line(r, "R");
    expect_run(run(), expected, 0);

    repo.git({"commit-graph", "write", "--reachable"});
    ASSERT_TRUE(fs::exists(objects() / "info" / "commit-graph"));
    expect_run(run(), expected, 0);

    fs::remove(objects() / "info" / "commit-graph");
    set_branch(o);
    repo.git({"commit-graph", "write", "--reachable", "--split"});
    set_branch(p);
    repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
    ASSERT_TRUE(fs::exists(objects() / "info" / "commit-graphs" / "commit-graph-chain"));
    const std::string chain =
        test_support::read_file(objects() / "info" / "commit-graphs" / "commit-graph-chain");
    EXPECT_EQ(std::count(chain.begin(), chain.end(), '\n'), 2);
    expect_run(run(), expected, 0);

    // A damaged graph is passed over without a word.
    test_support::write_file(objects() / "info" / "commit-graph", "CGPH garbage");
    expect_run(run(), expected, 0);
}

// A shallow clone stops at its boundary, while the other side of a merge
// goes on to its root.
TEST_F(Listing, ShallowCloneStopsAtTheBoundary)
{
    const std::string c0 = commit("c0");
    const std::string c1 = commit("c1", {c0});
    const std::string c2 = commit("c2", {c1});
    set_branch(c2);
    test_support::git_in(
        tmp.path(), {"clone", "-q", "--depth", "2", "file://" + repo.path().string(), "clone"});
    const fs::path clone = tmp.path() / "clone";
    ASSERT_TRUE(fs::exists(clone / ".git" / "shallow"));

    const std::string tree = trim(test_support::git_in(clone, {"mktree"}));
    auto commit_in_clone = [&](const std::string& message, std::vector<std::string> parents) {
        std::vector<std::string> args{"commit-tree", tree, "-m", message};
        for (const auto& parent : parents) args.insert(args.end(), {"-p", parent});
        return trim(test_support::git_in(clone, args));
    };
    // With the clone as it is, everything is pushed.
    expect_run(test_support::run_in(clone), "", 0);

    const std::string z1 = commit_in_clone("z1", {});
    const std::string z2 = commit_in_clone("z2", {z1});
    const std::string z3 = commit_in_clone("z3", {z2});
    const std::string top = commit_in_clone("top", {c2, z3});
    test_support::git_in(clone, {"update-ref", "refs/heads/main", top});
    test_support::git_in(
        clone, {"update-ref", "refs/remotes/origin/main", commit_in_clone("elsewhere", {})});

    // c1 is the boundary: its parent c0 was never fetched and is not missed.
    expect_run(test_support::run_in(clone),
               line(top, "top") + line(c2, "c2") + line(z3, "z3") + line(c1, "c1") +
                   line(z2, "z2") + line(z1, "z1"),
               0);

    test_support::write_file(clone / ".git" / "shallow", "not an id\n");
    expect_run(test_support::run_in(clone),
               "Could not decode a line in shallow file as hex-encoded object hash\n", 1);
    fs::remove(clone / ".git" / "shallow");
    fs::create_directory(clone / ".git" / "shallow");
    expect_run(test_support::run_in(clone), "Could not open shallow file for reading\n", 1);
}

// Runs the binary with standard output a pipe that nobody reads: its only
// reading end is closed before the program starts, so every write fails.
test_support::RunResult run_into_closed_pipe(const fs::path& cwd)
{
    test_support::RunOptions options;
    options.env = test_support::base_env();
    options.cwd = cwd;
    options.out = test_support::Stream::BrokenPipe;
    options.timeout = std::chrono::seconds(30);
    return test_support::run(options);
}

TEST_F(Listing, ClosedPipeEndsTheRunWithoutSuccess)
{
    std::string parent = commit("root");
    for (int i = 0; i < 50; ++i) parent = commit("commit " + std::to_string(i), {parent});
    set_branch(parent);
    set_remote(commit("unrelated"));

    const test_support::RunResult result = run_into_closed_pipe(repo.path());
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);

    // Nothing to print is still a success, pipe or not.
    set_remote(parent);
    EXPECT_EQ(run_into_closed_pipe(repo.path()).status, 0);
}

} // namespace
