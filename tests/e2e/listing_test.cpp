// The listing as a user meets it: which commits are printed, in what order,
// how each line looks, and how the run ends when the history or the output
// fails on the way.
#include "expected_output.hpp"
#include "harness.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>
#include <utility>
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

// A history of empty-tree commits, the references pointing into it, and the
// listing a run prints, from the top of the work tree and from a
// subdirectory alike. Commits are named by their titles.
struct ShapeCase {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::string>>> commits; // oldest first
    std::string branch;
    std::string remote;
    std::string detached_head; // empty: HEAD is the branch
    std::vector<std::string> listed;
};

void PrintTo(const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ListingShape : public Listing, public testing::WithParamInterface<ShapeCase> {};

TEST_P(ListingShape, ListsTheCommitsNoTipContains)
{
    const ShapeCase& c = GetParam();
    std::map<std::string, std::string> ids;
    for (const auto& [title, parent_titles] : c.commits) {
        std::vector<std::string> parents;
        for (const std::string& parent : parent_titles) parents.push_back(ids.at(parent));
        ids[title] = commit(title, parents);
    }
    set_branch(ids.at(c.branch));
    set_remote(ids.at(c.remote));
    if (!c.detached_head.empty())
        repo.git({"update-ref", "--no-deref", "HEAD", ids.at(c.detached_head)});
    std::string expected;
    for (const std::string& title : c.listed) expected += line(ids.at(title), title);

    expect_run(run(), expected, 0);
    fs::create_directories(repo.path() / "sub" / "dir");
    expect_run(test_support::run_in(repo.path() / "sub" / "dir"), expected, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ListingShape,
    testing::Values(
        ShapeCase{"EverythingPushedPrintsNothing", {{"a", {}}, {"b", {"a"}}}, "b", "b", "", {}},
        ShapeCase{"ListsFromTheNewestDownToTheTip",
                  {{"a", {}}, {"b", {"a"}}, {"c", {"b"}}},
                  "c",
                  "a",
                  "",
                  {"c", "b"}},
        // Two roots under a merge, and a remote that shares nothing with them.
        ShapeCase{"WithoutAReachableTipTheWholeHistoryIsListed",
                  {{"root one", {}},
                   {"root two", {}},
                   {"merge", {"root one", "root two"}},
                   {"unrelated", {}}},
                  "merge",
                  "unrelated",
                  "",
                  {"merge", "root one", "root two"}},
        ShapeCase{"BranchResetBehindItsRemoteListsNothing",
                  {{"a", {}}, {"b", {"a"}}, {"c", {"b"}}},
                  "b",
                  "c",
                  "",
                  {}},
        ShapeCase{"DetachedHeadIsListedFromItsCommit",
                  {{"a", {}}, {"b", {"a"}}, {"c", {"b"}}},
                  "c",
                  "a",
                  "b",
                  {"b"}},
        // Breadth first by parents, not by date: T is younger than P and S.
        ShapeCase{
            "MergesAreListedBreadthFirst",
            {{"R", {}}, {"S", {"R"}}, {"T", {"R"}}, {"P", {"S"}}, {"Q", {"T"}}, {"M", {"P", "Q"}}},
            "M",
            "R",
            "",
            {"M", "P", "Q", "S", "T"}},
        // Three local commits, then a pull that merges the remote's new R:
        // all three are listed after the merge, though R comes before them.
        ShapeCase{"PullWithAMergeListsEveryLocalCommit",
                  {{"base", {}},
                   {"A", {"base"}},
                   {"B", {"A"}},
                   {"C", {"B"}},
                   {"R", {"base"}},
                   {"M", {"C", "R"}}},
                  "M",
                  "R",
                  "",
                  {"M", "C", "B", "A"}},
        // P is no tip, but the tip R contains it.
        ShapeCase{"ACommitBelowATipIsPushed",
                  {{"base", {}}, {"P", {"base"}}, {"R", {"P"}}, {"M", {"P", "R"}}},
                  "M",
                  "R",
                  "",
                  {"M"}}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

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

// The warning of a walk that ended at a commit it could not read.
std::string ended_early(const std::string& id)
{
    return "the listing ended early: commit " + id + " could not be read: An object with id " + id +
           " could not be found\n";
}

// What was gathered is listed and the run succeeds, but a warning after the
// listing says it is short, also under --quiet.
TEST_F(MissingObject, WalkThatEndsAtAMissingParentSaysSo)
{
    fs::remove(loose_object(b));
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--quiet"}}) {
        expect_run(test_support::run_in(repo.path(), args),
                   line(d, "d") + line(c, "c") + ended_early(b), 0);
    }
}

// A commit the remote contains need not be read: the listing is complete.
TEST_F(MissingObject, UnreadableCommitThatTheRemoteContainsEndsNothing)
{
    set_remote(commit("on the remote", {b}));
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
    expect_run(run(), line(d, "d") + line(c, "c") + ended_early(b), 0);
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
