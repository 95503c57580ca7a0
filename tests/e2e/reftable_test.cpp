// Repositories whose references git keeps in reftable stacks, made by a git
// that writes them as users make them. Each listing is checked against git's
// own answer for the same repository, computed by that git, without and with
// a commit-graph; damaged tables give one error line that names the table.
#include "expected_output.hpp"
#include "harness.hpp"
#include "test_tools.hpp"

#include <deque>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using test_support::expect_run;
using test_support::line;
using test_support::trim;

// A temporary directory where the modern git builds repositories, with one
// clock for all of them so that commit dates follow the order of making.
class World {
public:
    explicit World(std::string git) : m_git(std::move(git)) {}

    // Runs the modern git in `dir`, at the next date of the clock.
    std::string git(const fs::path& dir, const std::vector<std::string>& args,
                    const std::string& input = {})
    {
        test_support::RunOptions options;
        options.args = args;
        // The environment is rebuilt for every command, so the dates and the compaction switch set
        // below reflect this object's state at the time of the call.
        options.env = test_support::git_env();
        // git 2.47 knows no reftable.autoCompaction; its test switch does
        // the same.
        if (!compaction) options.env["GIT_TEST_REFTABLE_AUTOCOMPACTION"] = "false";
        // The clock moves before it is used, on reading commands such as rev-parse too: the first
        // command is dated 1700003600, the second 1700007200. Commits made by separate commands
        // are therefore at least an hour apart, in the order they were made.
        m_now += 3600;
        options.env["GIT_AUTHOR_DATE"] = std::to_string(m_now) + " +0000";
        options.env["GIT_COMMITTER_DATE"] = options.env["GIT_AUTHOR_DATE"];
        options.cwd = dir;
        options.input = input;
        options.timeout = std::chrono::minutes(5);
        const auto result = test_support::run_program(m_git, options);
        // A failed command throws, so a test stops at a broken setup and does not compare listings
        // of a half-built repository.
        if (result.status != 0) {
            std::string command = "git";
            for (const auto& arg : args) command += " " + arg;
            throw std::runtime_error(command + " failed: " + result.err);
        }
        return result.out;
    }

    void commits(const fs::path& dir, const std::vector<std::string>& titles)
    {
        // One process per title gives every commit its own date, and the last title ends up at
        // HEAD. --allow-empty permits a commit without changes but does not drop staged ones: the
        // submodule row relies on this to commit the submodule it has just added.
        for (const auto& title : titles) git(dir, {"commit", "-q", "--allow-empty", "-m", title});
    }

    // An upstream with two commits (files format, as a server keeps it) and
    // a reftable clone of it, "clone", where the rows run by default.
    void upstream_and_clone(const std::vector<std::string>& clone_options = {})
    {
        git(root(), {"init", "-q", "upstream"});
        commits(upstream(), {"base", "second"});
        // Extra options have to go in before the two positional arguments, the source and the
        // directory.
        std::vector<std::string> args{"clone", "-q", "--ref-format=reftable"};
        args.insert(args.end(), clone_options.begin(), clone_options.end());
        args.insert(args.end(), {"upstream", "clone"});
        git(root(), args);
    }

    // The commits `revisions` (git's rev-list arguments) select, in the
    // order the program lists them: breadth-first from HEAD over all
    // parents, first parent first, inside that set.
    std::string expected_listing(const fs::path& where, const std::vector<std::string>& revisions)
    {
        // One line per commit: its id, its parents' ids, a tab, the subject. A root commit has no
        // parents, so its id is followed by a space and the tab.
        std::vector<std::string> args{"log", "--format=%H %P%x09%s"};
        args.insert(args.end(), revisions.begin(), revisions.end());
        std::map<std::string, std::pair<std::vector<std::string>, std::string>> commits;
        std::istringstream lines(git(where, args));
        for (std::string text; std::getline(lines, text);) {
            // Ids hold no tab, so the first one ends the id list, and a tab inside a subject stays
            // part of the title.
            const auto tab = text.find('\t');
            std::istringstream ids(text.substr(0, tab));
            std::string id;
            ids >> id;
            auto& [parents, title] = commits[id];
            for (std::string parent; ids >> parent;) parents.push_back(parent);
            title = text.substr(tab + 1);
        }
        std::string expected;
        const std::string head = trim(git(where, {"rev-parse", "HEAD"}));
        // With HEAD outside the selected set there is nowhere to start. With the default revisions
        // this means a remote-tracking tip contains HEAD, and so all its ancestors as well, which
        // makes the empty listing the right answer.
        if (!commits.contains(head)) return expected;
        // The walk redoes the breadth-first order because git log's own order follows dates. In
        // the merging pull the merge comes first, then "local two", then "local one"; the merge's
        // second parent, "remote", is not in the map and is passed over.
        std::deque<std::string> queue{head};
        std::set<std::string> seen{head};
        while (!queue.empty()) {
            const std::string id = queue.front();
            queue.pop_front();
            const auto& [parents, title] = commits.at(id);
            expected += line(id, title);
            // A commit is marked as seen when it is queued, not when it is printed, so one that
            // two children share appears once, at the place of its first discovery. Skipping
            // parents outside the set loses nothing: whatever lies below an excluded commit is
            // excluded too.
            for (const auto& parent : parents)
                if (commits.contains(parent) && seen.insert(parent).second) queue.push_back(parent);
        }
        return expected;
    }

    const fs::path& root() const { return m_tmp.path(); }
    fs::path upstream() const { return root() / "upstream"; }
    fs::path clone() const { return root() / "clone"; }
    std::size_t tables(const fs::path& git_dir)
    {
        // The list file holds one table name per line, so its line count is the height of the
        // stack. The argument is the git directory, not the work tree.
        std::istringstream list(test_support::read_file(git_dir / "reftable" / "tables.list"));
        std::size_t count = 0;
        for (std::string name; std::getline(list, name);) ++count;
        return count;
    }

    // Leaves every update of a stack in a table of its own when false:
    // reftable.autoCompaction=false for the gits that know it.
    bool compaction = true;
    void stop_compaction(const fs::path& dir)
    {
        // The flag reaches the git commands this object runs from here on, in whichever
        // repository, while the setting below is stored in `dir` alone. Call this once the clone
        // exists and before the updates that should stay apart; an explicit pack-refs still merges
        // the tables.
        compaction = false;
        git(dir, {"config", "reftable.autoCompaction", "false"});
    }

    // Where the program runs, and what git is asked for the same set.
    fs::path where;
    // A row that changes what counts as a remote-tracking reference must change this too, or the
    // expected listing answers a different question than the program does.
    std::vector<std::string> revisions{"HEAD", "--not", "--remotes"};
    // Added to the program's environment in both runs; the git commands that build the repository
    // and compute the expected listing do not get it.
    test_support::Environment run_env;

private:
    test_support::TempDir m_tmp;
    std::string m_git;
    std::int64_t m_now = 1700000000;
};

// A row builds its repository through the World it is given and can set `where`, `revisions` and
// `run_env` there. It states no expected commits, since these are computed from git's answer after
// the build.
struct Row {
    const char* name;
    std::function<void(World&)> build;
};

// The suite is instantiated without a name generator, so its tests are numbered; this overload is
// what puts the row's name in GoogleTest's output.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

std::string modern_git_or_fail()
{
    // A missing git becomes an exception, so the tests that need it fail with the reason and are
    // not passed over in silence.
    const auto git = test_support::modern_git();
    if (!git) throw std::runtime_error(git.error());
    return *git;
}

class Reftable : public testing::TestWithParam<Row> {};

TEST_P(Reftable, ListsWhatGitListsForTheSameRepository)
{
    World world(modern_git_or_fail());
    // The build has to run before `where` and `revisions` are read, because rows assign them.
    GetParam().build(world);
    const fs::path where = world.where.empty() ? world.clone() : world.where;
    const std::string expected = world.expected_listing(where, world.revisions);
    ASSERT_NE(expected, "") << "the row lists nothing, so it shows nothing";

    test_support::Environment without_graph = test_support::k_no_commit_graph;
    // insert keeps keys that are already there, so a row's variables are added but cannot undo the
    // setting that turns the graph off.
    without_graph.insert(world.run_env.begin(), world.run_env.end());
    {
        SCOPED_TRACE("without a commit-graph");
        expect_run(test_support::run_in(where, {}, without_graph), expected, 0);
    }
    // Writing the graph changes no commit and no reference, so the listing computed before the
    // first run is still the right one for the second.
    world.git(where, {"commit-graph", "write", "--reachable"});
    SCOPED_TRACE("with a commit-graph");
    expect_run(test_support::run_in(where, {}, world.run_env), expected, 0);
}

// `count` remote-tracking references under refs/remotes/many/, each at one
// of the clone's first commits, made by one update of the stack.
void many_remote_refs(World& w, int count)
{
    // This is the upstream's "base", which origin/main already contains. The added references
    // therefore change nothing in the expected listing, however many there are: just the row's
    // "local" remains.
    const std::string base = trim(w.git(w.clone(), {"rev-parse", "origin/main~1"}));
    std::string input;
    for (int i = 0; i < count; ++i)
        input += "create refs/remotes/many/branch" + std::to_string(i) + " " + base + "\n";
    w.git(w.clone(), {"update-ref", "--stdin"}, input);
}

INSTANTIATE_TEST_SUITE_P(
    UsersMakeThem, Reftable,
    testing::Values(
        Row{"CloneThenLocalCommits",
            [](World& w) {
                w.upstream_and_clone();
                w.commits(w.clone(), {"one", "two"});
            }},
        Row{"FetchMovesTheRemoteAhead",
            [](World& w) {
                // "local" forks from "second" while origin/main ends two commits further on, so
                // HEAD and the remote tip are on different lines. The listing is "local" alone.
                w.upstream_and_clone();
                w.commits(w.clone(), {"local"});
                w.commits(w.upstream(), {"remote one", "remote two"});
                w.git(w.clone(), {"fetch", "-q"});
            }},
        Row{"MergingPull",
            [](World& w) {
                w.upstream_and_clone();
                w.commits(w.clone(), {"local one", "local two"});
                w.commits(w.upstream(), {"remote"});
                w.git(w.clone(), {"pull", "-q", "--no-rebase", "--no-edit"});
            }},
        Row{"FetchPruneHidesTheDeletedBranch",
            [](World& w) {
                w.git(w.root(), {"init", "-q", "upstream"});
                w.commits(w.upstream(), {"base"});
                w.git(w.upstream(), {"checkout", "-q", "-b", "topic"});
                w.commits(w.upstream(), {"topic work"});
                // The upstream must leave "topic" before the branch can be deleted below, and the
                // clone then starts on main.
                w.git(w.upstream(), {"checkout", "-q", "main"});
                w.git(w.root(), {"clone", "-q", "--ref-format=reftable", "upstream", "clone"});
                // Stopped before the prune so that the deletion is not merged away: the older
                // table still holds origin/topic, and a newer one hides it. Read correctly, the
                // stack gives "local on topic" and "topic work"; a reader that missed the deletion
                // would give the first alone.
                w.stop_compaction(w.clone());
                w.git(w.clone(), {"checkout", "-q", "-b", "topic", "origin/topic"});
                w.commits(w.clone(), {"local on topic"});
                w.git(w.upstream(), {"branch", "-q", "-D", "topic"});
                w.git(w.clone(), {"fetch", "-q", "--prune"});
                // The deletion is a record of a newer table over the clone's.
                EXPECT_GT(w.tables(w.clone() / ".git"), 1u);
            }},
        Row{"AnnotatedTagAsTheRemoteTrackingTip",
            [](World& w) {
                w.upstream_and_clone();
                w.git(w.clone(), {"tag", "-a", "-m", "release", "v1", "origin/main~1"});
                // origin/HEAD goes first, so that it does not point at a missing reference once
                // origin/main is deleted.
                w.git(w.clone(), {"remote", "set-head", "origin", "-d"});
                w.git(w.clone(), {"update-ref", "-d", "refs/remotes/origin/main"});
                // This stores the id of the tag object, not of the commit, so the reader has to
                // peel it to reach "base"; "second" is then the one commit listed. It must come
                // before v1 is deleted, as the name is resolved here. The tag object outlives its
                // name.
                w.git(w.clone(), {"update-ref", "refs/remotes/origin/release", "v1"});
                w.git(w.clone(), {"tag", "-d", "v1"});
            }},
        Row{"SymbolicOriginHeadToABranchOutsideTheRemotes",
            [](World& w) {
                w.upstream_and_clone();
                w.commits(w.clone(), {"published", "unpushed"});
                // After the last step origin/HEAD is the sole remote-tracking reference, and its
                // target lies under refs/heads. Following it leaves "unpushed" to list; ignoring
                // it would leave no tip, and all four commits would count as unpushed.
                w.git(w.clone(), {"update-ref", "refs/heads/published", "HEAD~1"});
                w.git(w.clone(),
                      {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/heads/published"});
                w.git(w.clone(), {"update-ref", "-d", "refs/remotes/origin/main"});
            }},
        Row{"TwentyThousandRemoteRefsInOneTable",
            [](World& w) {
                w.upstream_and_clone();
                many_remote_refs(w, 20000);
                w.commits(w.clone(), {"local"});
            }},
        Row{"TwentyThousandRemoteRefsAfterPackRefs",
            [](World& w) {
                w.upstream_and_clone();
                // Without automatic compaction the clone's updates stay in separate tables, so the
                // single table checked below is the work of pack-refs.
                w.stop_compaction(w.clone());
                many_remote_refs(w, 20000);
                w.commits(w.clone(), {"local"});
                w.git(w.clone(), {"pack-refs"});
                EXPECT_EQ(w.tables(w.clone() / ".git"), 1u);
            }},
        Row{"FortySingleUpdatesWithoutCompaction",
            [](World& w) {
                w.upstream_and_clone();
                w.stop_compaction(w.clone());
                w.commits(w.clone(), {"one", "two", "three"});
                // The loop writes seven names, b0 to b6, over and over, so old values lie under
                // newer ones. b3 is last written here at i = 38, as origin/main, and then moved to
                // HEAD~2, which is "one". The listing is "three" and "two"; taking b3 from an
                // older table would add "one".
                for (int i = 0; i < 40; ++i)
                    w.git(w.clone(), {"update-ref", "refs/remotes/other/b" + std::to_string(i % 7),
                                      i % 2 == 0 ? "origin/main" : "origin/main~1"});
                // The last update of one name puts it at the second local commit.
                w.git(w.clone(), {"update-ref", "refs/remotes/other/b3", "HEAD~2"});
                EXPECT_GE(w.tables(w.clone() / ".git"), 40u);
            }},
        Row{"LinkedWorktreeWithItsOwnHead",
            [](World& w) {
                w.upstream_and_clone();
                w.commits(w.clone(), {"on main"});
                // The worktree has a HEAD of its own but shares refs/remotes with the clone. Its
                // listing is "on side two" and "on side one"; "on main" would show up if the
                // clone's HEAD were read instead.
                w.git(w.clone(), {"worktree", "add", "-q", "-b", "side", "../side", "origin/main"});
                w.commits(w.root() / "side", {"on side one", "on side two"});
                w.where = w.root() / "side";
            }},
        Row{"DetachedHead",
            [](World& w) {
                w.upstream_and_clone();
                w.commits(w.clone(), {"one", "two", "three"});
                // HEAD now names "two" directly, so "two" and "one" are listed, and "three", which
                // main still holds, is not.
                w.git(w.clone(), {"checkout", "-q", "--detach", "HEAD~1"});
            }},
        Row{"BareClone",
            [](World& w) {
                w.git(w.root(), {"init", "-q", "upstream"});
                w.commits(w.upstream(), {"base", "second"});
                w.git(w.root(),
                      {"clone", "-q", "--bare", "--ref-format=reftable", "upstream", "bare.git"});
                const fs::path bare = w.root() / "bare.git";
                // A bare clone copies the branches to refs/heads and makes no remote-tracking
                // references, so they are fetched with an explicit refspec.
                w.git(bare, {"fetch", "-q", "origin", "+refs/heads/*:refs/remotes/origin/*"});
                // There is no work tree to commit from, so the commit is made from HEAD's own
                // tree. Moving main to it moves HEAD too, and "made in bare" is the one commit
                // listed.
                const std::string tree = trim(w.git(bare, {"rev-parse", "HEAD^{tree}"}));
                const std::string commit =
                    trim(w.git(bare, {"commit-tree", tree, "-p", "HEAD", "-m", "made in bare"}));
                w.git(bare, {"update-ref", "refs/heads/main", commit});
                w.where = bare;
            }},
        Row{"Submodule",
            [](World& w) {
                w.git(w.root(), {"init", "-q", "sub-upstream"});
                w.commits(w.root() / "sub-upstream", {"sub base"});
                w.git(w.root(), {"init", "-q", "--ref-format=reftable", "super"});
                // git refuses local paths as submodule sources unless the file protocol is
                // allowed. The second setting gives the submodule's own repository reftable
                // storage, which the check below confirms, since the superproject's format does
                // not settle it.
                w.git(w.root() / "super",
                      {"-c", "protocol.file.allow=always", "-c", "init.defaultRefFormat=reftable",
                       "submodule", "add", "-q", "../sub-upstream", "sub"});
                w.commits(w.root() / "super", {"add the submodule"});
                EXPECT_TRUE(fs::exists(w.root() / "super/.git/modules/sub/reftable/tables.list"));
                w.git(w.root() / "super/sub", {"checkout", "-q", "-b", "work"});
                w.commits(w.root() / "super/sub", {"sub one", "sub two"});
                // Here .git is a file that points to super/.git/modules/sub, so the stack has to
                // be found through it.
                w.where = w.root() / "super/sub";
            }},
        Row{"ReftableInsideAFilesRepository",
            [](World& w) {
                w.git(w.root(), {"init", "-q", "upstream"});
                w.commits(w.upstream(), {"base"});
                w.git(w.root(), {"clone", "-q", "upstream", "outer"});
                w.commits(w.root() / "outer", {"outer local"});
                w.git(w.root() / "outer",
                      {"clone", "-q", "--ref-format=reftable", "../upstream", "inner"});
                w.commits(w.root() / "outer/inner", {"inner one", "inner two"});
                // Run inside the outer work tree, the program has to stop at the nearest
                // repository and use that one's storage: "inner two" and "inner one" are listed,
                // "outer local" is not.
                w.where = w.root() / "outer/inner";
            }},
        Row{"FilesInsideAReftableRepository",
            [](World& w) {
                w.upstream_and_clone();
                w.commits(w.clone(), {"outer local"});
                w.git(w.clone(), {"clone", "-q", "--ref-format=files", "../upstream", "inner"});
                w.commits(w.clone() / "inner", {"inner one", "inner two", "inner three"});
                w.where = w.clone() / "inner";
            }},
        Row{"GitNamespace", [](World& w) {
                w.upstream_and_clone();
                w.commits(w.clone(), {"one", "two"});
                w.git(w.clone(),
                      {"update-ref", "refs/namespaces/team/refs/remotes/origin/main", "HEAD~1"});
                // In the namespace origin/main stands at "one", which leaves "two" to list. The
                // plain origin/main is still at "second" and would leave both, so the row tells
                // the two apart. git's --remotes does not look into namespaces, hence the glob.
                w.run_env = {{"GIT_NAMESPACE", "team"}};
                w.revisions = {"HEAD", "--not", "--glob=refs/namespaces/team/refs/remotes/*"};
            }}));

// What a files repository and a reftable repository made the same way give
// where there is nothing to list: the same text and status.
TEST(ReftableAlike, FailsAsAFilesRepositoryDoesWithoutACommitOrARemote)
{
    const std::string git = modern_git_or_fail();
    struct Case {
        const char* name;
        std::function<void(World&, const fs::path&)> build;
        std::string starts;
    };
    const std::vector<Case> cases = {
        {"unborn HEAD",
         [](World& w, const fs::path& repo) {
             // The remote-tracking reference is there, so the failure comes from HEAD naming a
             // branch without commits and not from a lack of remotes.
             w.git(repo, {"update-ref", "refs/remotes/origin/main",
                          trim(w.git(w.upstream(), {"rev-parse", "HEAD"}))});
         },
         "The rev-spec is malformed and misses a ref name, at refs/heads/main"},
        {"no remotes", [](World& w, const fs::path& repo) { w.commits(repo, {"alone"}); },
         "no remote branches configured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world(git);
        world.git(world.root(), {"init", "-q", "upstream"});
        world.commits(world.upstream(), {"base"});
        std::map<std::string, test_support::RunResult> results;
        // The format also serves as the directory name, so both repositories sit side by side in
        // one World and get the same steps.
        for (const std::string format : {"files", "reftable"}) {
            const fs::path repo = world.root() / format;
            world.git(world.root(), {"init", "-q", "--ref-format=" + format, format});
            // The remote-tracking reference needs the object.
            world.git(repo, {"fetch", "-q", world.upstream().string(), "main"});
            c.build(world, repo);
            results[format] = test_support::run_in(repo);
        }
        // The prefix pins the files repository's message, and the comparison below holds the
        // reftable one to its full text. Without the prefix, two equally wrong answers would pass.
        EXPECT_TRUE(results["files"].out.starts_with(c.starts)) << results["files"].out;
        EXPECT_EQ(results["reftable"].out, results["files"].out);
        EXPECT_EQ(results["reftable"].status, 1);
        EXPECT_EQ(results["files"].status, 1);
    }
}

// A clone whose one table is damaged, or missing from its directory: one
// line that names the table and what is wrong, status 1.
TEST(ReftableDamage, OneErrorLineNamesTheTable)
{
    const std::string git = modern_git_or_fail();
    struct Case {
        const char* name;
        std::function<void(const fs::path& table)> damage;
        const char* what;
    };
    // The edited bytes go back under the same name, so tables.list still names the table. The
    // cases hold this lambda by reference, so it has to be declared before them and live as long.
    const auto rewrite = [](const fs::path& table, const std::function<void(std::string&)>& edit) {
        std::string bytes = test_support::read_file(table);
        edit(bytes);
        test_support::write_file(table, bytes);
    };
    const std::vector<Case> cases = {
        {"truncated",
         [&](const fs::path& t) { rewrite(t, [](std::string& b) { b.resize(b.size() / 2); }); },
         "the footer does not repeat the header"},
        {"a garbled block length",
         [&](const fs::path& t) {
             // The three length bytes become 0xffffff, or 16777215, far more than this small table
             // holds. The footer is left as it was, so the error has to come from the block
             // itself.
             rewrite(t, [](std::string& b) { b.replace(25, 3, "\xff\xff\xff"); });
         },
         "a block's length runs outside the file"},
        {"a wrong CRC",
         [&](const fs::path& t) { rewrite(t, [](std::string& b) { b.back() ^= 0x01; }); },
         "the footer's CRC-32 does not match"},
        {"a listed table that is missing", [](const fs::path& t) { fs::remove(t); },
         "tables.list names it, but it is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world(git);
        world.upstream_and_clone();
        world.git(world.clone(), {"pack-refs"});
        world.commits(world.clone(), {"local"});
        // The second pack-refs folds in the commit made since the first. With one table left, the
        // trimmed content of tables.list is that table's name.
        world.git(world.clone(), {"pack-refs"});
        const std::string name =
            trim(test_support::read_file(world.clone() / ".git" / "reftable" / "tables.list"));
        ASSERT_EQ(name.find('\n'), std::string::npos) << "one table after pack-refs";
        // The damage comes after the last git command, because git reads the same table and its
        // failure would throw.
        c.damage(world.clone() / ".git" / "reftable" / name);
        expect_run(
            test_support::run_in(world.clone()),
            "The reference table \".git/reftable/" + name + "\" is damaged: " + c.what + "\n", 1);
    }
}

// What the stack's directory may hold in a hostile place: a list or a table
// that is no regular file is refused unread, never waited on, and the line
// names the table; a storage git does not know fails the open.
TEST(ReftableDamage, RefusesWhatIsNoTableAndAnUnknownStorage)
{
    const std::string git = modern_git_or_fail();
    struct Case {
        const char* name;
        std::function<void(World&, const fs::path& reftable, const std::string& table)> make;
        std::function<std::string(const std::string& table)> expected;
    };
    // Opening a FIFO for reading normally blocks until a writer appears, which is how a careless
    // read would hang. The ASSERT returns from this lambda alone: a failure is recorded, but the
    // calling test goes on.
    const auto fifo = [](const fs::path& path) {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    };
    // The expected text is a function because table names differ from one repository to the next
    // and are known only once the clone is built.
    const std::vector<Case> cases = {
        {"tables.list is a FIFO",
         [&](World&, const fs::path& dir, const std::string&) { fifo(dir / "tables.list"); },
         [](const std::string&) {
             return std::string("The reference table list \".git/reftable/tables.list\" could not "
                                "be read: Invalid argument (os error 22)\n");
         }},
        {"a table is a FIFO",
         [&](World&, const fs::path& dir, const std::string& table) { fifo(dir / table); },
         [](const std::string& table) {
             return "The reference table \".git/reftable/" + table +
                    "\" could not be read: Invalid argument (os error 22)\n";
         }},
        {"a table is a directory",
         [](World&, const fs::path& dir, const std::string& table) {
             fs::remove(dir / table);
             fs::create_directory(dir / table);
         },
         [](const std::string& table) {
             return "The reference table \".git/reftable/" + table +
                    "\" could not be read: Is a directory (os error 21)\n";
         }},
        {"tables.list names a path outside the directory",
         [](World&, const fs::path& dir, const std::string&) {
             // Seen from the reftable directory, this path leads to the repository's real config
             // file. The refusal must therefore come from the form of the name, not from a file
             // that cannot be found.
             test_support::write_file(dir / "tables.list", "../config\n");
         },
         [](const std::string&) {
             return std::string("The reference table \".git/reftable/tables.list\" is damaged: it "
                                "names an invalid table \"../config\"\n");
         }},
        {"a storage git does not know",
         [](World& w, const fs::path&, const std::string&) {
             // This must be the last git command in its World: git itself rejects the repository
             // once the value is stored.
             w.git(w.clone(), {"config", "extensions.refStorage", "tables"});
         },
         [](const std::string&) { return std::string("Failed to load the git configuration\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World world(git);
        world.upstream_and_clone();
        world.commits(world.clone(), {"local"});
        world.git(world.clone(), {"pack-refs"});
        const fs::path dir = world.clone() / ".git" / "reftable";
        const std::string table = trim(test_support::read_file(dir / "tables.list"));
        c.make(world, dir, table);
        // The options are filled in by hand to set a time limit: a program that waits on a FIFO
        // fails the case after 20 seconds and does not hang the suite.
        test_support::RunOptions options;
        options.env = test_support::base_env();
        options.cwd = world.clone();
        options.timeout = std::chrono::seconds(20);
        expect_run(test_support::run(options), c.expected(table), 1);
    }
}

} // namespace
