// The remote-tracking tip set as a user meets it: which references stop the
// listing, and the warnings and errors for those that cannot be used.
#include "expected_output.hpp"
#include "harness.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

using test_support::expect_run;
using test_support::line;

// Forty hex digits, so it reads as an object id, yet the fixture creates no object with it. A
// reference holding it gets past parsing and fails at the peel step.
const std::string k_missing_id = "1234567890123456789012345678901234567890";
const std::string k_no_remotes = "no remote branches configured\n";
// The two prefixes tell the stages apart: "resolve" for a reference that could not be read or
// parsed, "peel" for one that was read but could not be followed to an object.
const std::string k_resolve = "failed to resolve remote branch reference: ";
const std::string k_peel = "failed to peel remote branch reference: ";

// Each test starts with a new repository holding three commits, oldest first. The listing
// therefore shows where a remote reference points: at c1 it holds "three" and "two", at c2 only
// "three".
class RemoteTips : public ::testing::Test {
protected:
    void SetUp() override
    {
        c1 = repo.commit("one");
        c2 = repo.commit("two");
        c3 = repo.commit("three");
    }

    test_support::RunResult run(const std::vector<std::string>& args = {}) const
    {
        return test_support::run_in(repo.path(), args);
    }

    // Newest first, without c1 itself, because the commit a remote reference points to is left
    // out.
    std::string listing_above_c1() const { return line(c3, "three") + line(c2, "two"); }

    // Goes through git, which checks the name and the target and refuses some damaged states;
    // write_ref goes round those checks.
    void update_ref(const std::string& name, const std::string& target)
    {
        repo.git({"update-ref", name, target});
    }

    // For states git refuses to make.
    void write_ref(const std::string& name, const std::string& content)
    {
        // The content is written as given, so callers add the final newline themselves. The name
        // is relative to .git, which lets the same helper replace packed-refs.
        test_support::write_file(repo.path() / ".git" / name, content);
    }

    // Back to the branch alone, for the next case of a table.
    void reset_refs()
    {
        // remove_all and remove accept a path that does not exist, so the first case of a table
        // can call this too.
        std::filesystem::remove_all(repo.path() / ".git/refs/remotes");
        std::filesystem::remove_all(repo.path() / ".git/refs/tags");
        // Has to go before the update below: a packed file damaged by the previous case would make
        // git refuse it, and an intact one would keep old remote references alive.
        std::filesystem::remove(repo.path() / ".git/packed-refs");
        // After `pack-refs --all` the branch may exist only in the file just removed, so it is
        // written again as a loose reference. Other branches a case made under refs/heads stay.
        update_ref("refs/heads/main", c3);
    }

    // Declared before repo, whose initializer uses its path; members are initialized in this order
    // and destroyed in reverse.
    test_support::TempDir tmp;
    test_support::GitRepo repo{tmp.path() / "repo"};
    std::string c1, c2, c3;
};

TEST_F(RemoteTips, NoRemoteTrackingReferenceIsAnError)
{
    expect_run(run(), k_no_remotes, 1);

    // A configured remote without references, and names that only look
    // like remote-tracking ones, add nothing.
    repo.git({"remote", "add", "origin", "https://example.invalid/repo.git"});
    // Shares the prefix "refs/remotes" but not the slash after it. If any of these names counted,
    // the run would list two commits with status 0.
    update_ref("refs/remotes-backup/x", c1);
    update_ref("refs/heads/origin/main", c1);
    update_ref("refs/tags/remotes/x", c1);
    // An empty directory for the remote, so that walking it finds no reference file.
    std::filesystem::create_directories(repo.path() / ".git/refs/remotes/origin");
    expect_run(run(), k_no_remotes, 1);
}

TEST_F(RemoteTips, LooseAndPackedReferencesCount)
{
    struct Case {
        std::string label;
        // Called inside the loop after reset_refs, not while the table is built, so each case
        // arranges its references on a clean state.
        std::function<void()> arrange;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"loose, of a remote missing from the configuration",
         [&] { update_ref("refs/remotes/gone/main", c1); }, listing_above_c1()},
        {"only packed",
         [&] {
             update_ref("refs/remotes/origin/main", c2);
             // Packing also deletes the loose files, which leaves packed-refs as the only place
             // that holds the reference.
             repo.git({"pack-refs", "--all"});
         },
         line(c3, "three")},
        {"loose wins over packed of the same name",
         [&] {
             update_ref("refs/remotes/origin/main", c2);
             repo.git({"pack-refs", "--all"});
             // Now the packed entry says c2 and the loose file c1. Were the packed value used,
             // alone or as well, "two" would vanish from the listing.
             update_ref("refs/remotes/origin/main", c1);
         },
         listing_above_c1()},
        {"HEAD of a remote pointing to its branch",
         [&] {
             update_ref("refs/remotes/origin/main", c1);
             repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
         },
         listing_above_c1()},
        {"an annotated tag is peeled to its commit",
         [&] {
             // With -a the tag is an object of its own, so the reference made from it does not
             // name a commit directly.
             repo.git({"tag", "-a", "v1", "-m", "release", c1});
             update_ref("refs/remotes/origin/main", repo.rev("v1"));
         },
         listing_above_c1()},
        {"a packed annotated tag is peeled to its commit",
         [&] {
             repo.git({"tag", "-a", "v1", "-m", "release", c2});
             update_ref("refs/remotes/origin/main", repo.rev("v1"));
             // The packed form of the case above, with c2 as the target so that a single line is
             // expected.
             repo.git({"pack-refs", "--all"});
         },
         line(c3, "three")},
        {"a lock file left over is ignored",
         [&] {
             update_ref("refs/remotes/origin/main", c1);
             // Holds a valid id on purpose: read as a reference it would hide c2 and leave only
             // "three".
             write_ref("refs/remotes/origin/main.lock", c2 + "\n");
         },
         listing_above_c1()},
        {"a chain of four symbolic steps resolves",
         [&] {
             // The steps are s1 to s2, s2 to s3, s3 to s4 and s4 to main: four, one fewer than the
             // chain refused in the table of unusable references.
             update_ref("refs/remotes/origin/main", c1);
             repo.git({"symbolic-ref", "refs/remotes/a/s1", "refs/remotes/b/s2"});
             repo.git({"symbolic-ref", "refs/remotes/b/s2", "refs/remotes/b/s3"});
             repo.git({"symbolic-ref", "refs/remotes/b/s3", "refs/remotes/b/s4"});
             repo.git({"symbolic-ref", "refs/remotes/b/s4", "refs/remotes/origin/main"});
         },
         listing_above_c1()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reset_refs();
        c.arrange();
        expect_run(run(), c.out, 0);
    }
}

TEST_F(RemoteTips, DanglingRemoteHead)
{
    // git lets a symbolic reference name a target that does not exist, so no hand-written file is
    // needed.
    repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/gone"});
    const std::string warning =
        k_peel + "Could not follow a single level of a symbolic reference\n";
    expect_run(run(), warning + k_no_remotes, 1);
    // --quiet silences neither the warning nor the error.
    expect_run(run({"--quiet"}), warning + k_no_remotes, 1);

    // HEAD still points to the absent "gone", so the warning stays, but one usable tip turns the
    // error into a listing with status 0.
    update_ref("refs/remotes/origin/main", c1);
    expect_run(run(), warning + listing_above_c1(), 0);
}

// Each case runs twice: with the bad reference alone, where the warning is followed by the error,
// and beside a good one, where the same warning precedes a normal listing.
TEST_F(RemoteTips, ReferencesThatCannotBeUsedAreWarnedAboutAndLeftOut)
{
    struct Case {
        std::string label;
        std::function<void()> arrange;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"a loose file with rubbish", [&] { write_ref("refs/remotes/origin/broken", "rubbish\n"); },
         k_resolve + "The reference at \"refs/remotes/origin/broken\" could not be instantiated\n"},
        {"an empty loose file", [&] { write_ref("refs/remotes/origin/broken", ""); },
         k_resolve + "The reference at \"refs/remotes/origin/broken\" could not be instantiated\n"},
        {"a packed line that does not parse",
         [&] {
             write_ref("packed-refs",
                       "# pack-refs with: peeled fully-peeled sorted \ngarbage \"x\"\t\n");
         },
         k_resolve + "Invalid reference in line 2: \"garbage \\\"x\\\"\\t\"\n"},
        {"a missing object", [&] { write_ref("refs/remotes/origin/broken", k_missing_id + "\n"); },
         k_peel + "Object " + k_missing_id +
             " as referred to by \"refs/remotes/origin/broken\" could not be found\n"},
        {"a chain of five symbolic steps",
         [&] {
             // Five steps: broken, s1, s2, s3, s4, main. The links between sit under refs/heads so
             // that only "broken" is a remote-tracking reference and a single warning results.
             repo.git({"symbolic-ref", "refs/remotes/origin/broken", "refs/heads/s1"});
             repo.git({"symbolic-ref", "refs/heads/s1", "refs/heads/s2"});
             repo.git({"symbolic-ref", "refs/heads/s2", "refs/heads/s3"});
             repo.git({"symbolic-ref", "refs/heads/s3", "refs/heads/s4"});
             repo.git({"symbolic-ref", "refs/heads/s4", "refs/heads/main"});
         },
         k_peel + "Refusing to follow more than 5 levels of indirection\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        reset_refs();
        c.arrange();
        expect_run(run(), c.warning + k_no_remotes, 1);
        // Written by hand: git refuses to update references next to a
        // damaged packed file.
        write_ref("refs/remotes/upstream/main", c1 + "\n");
        expect_run(run(), c.warning + listing_above_c1(), 0);
    }
}

// After a hundred warnings about the lines of the packed file, one more
// counts the rest. Every warning comes before the first listing line, in
// the order of the iteration: damaged packed lines, then the references.
TEST_F(RemoteTips, DamagedPackedLinesPastAHundredAreCounted)
{
    struct Case {
        int damaged;
        bool sorted;
    };
    // 100 is the last count without a summary, 101 the first with one, tried with and without the
    // header because that shifts the line numbers; 5000 leaves 4900 for the summary.
    for (const Case c : {Case{100, true}, Case{101, false}, Case{101, true}, Case{5000, true}}) {
        SCOPED_TRACE(std::to_string(c.damaged) + (c.sorted ? " sorted" : " unsorted"));
        reset_refs();
        std::string packed = c.sorted ? "# pack-refs with: peeled fully-peeled sorted \n" : "";
        // A good entry ahead of the damaged lines; it must still count, which the listing above c1
        // at the end shows.
        packed += c1 + " refs/remotes/origin/main\n";
        for (int i = 0; i < c.damaged; ++i) packed += "bad " + std::to_string(i) + "\n";
        write_ref("packed-refs", packed);
        // A damaged loose reference as well, to pin its warning after those for the packed lines.
        write_ref("refs/remotes/origin/broken", "rubbish\n");

        std::string expected;
        const int first_line = c.sorted ? 3 : 2;
        for (int i = 0; i < std::min(c.damaged, 100); ++i)
            expected += k_resolve + "Invalid reference in line " + std::to_string(first_line + i) +
                        ": \"bad " + std::to_string(i) + "\"\n";
        // For 101 damaged lines the text reads "1 more invalid lines": the wording does not change
        // for one.
        if (c.damaged > 100)
            expected += k_resolve + std::to_string(c.damaged - 100) +
                        " more invalid lines in \".git/packed-refs\" were not shown\n";
        expected += k_resolve +
                    "The reference at \"refs/remotes/origin/broken\" could not be instantiated\n";
        expect_run(run(), expected + listing_above_c1(), 0);
    }
}

TEST_F(RemoteTips, SymbolicCycleNamesAPathOfTheCycle)
{
    // Paths are shown as the repository was found: from the top of the work
    // tree, ".git".
    write_ref("refs/remotes/origin/a", "ref: refs/remotes/origin/b\n");
    // Both references are remote-tracking, so each is followed on its own and warned about, a's
    // warning naming a and b's naming b.
    write_ref("refs/remotes/origin/b", "ref: refs/remotes/origin/a\n");
    const std::string cycle =
        k_peel + "Aborting due to reference cycle with first seen path being ";
    expect_run(run(),
               cycle + "\".git/refs/remotes/origin/a\"\n" + cycle +
                   "\".git/refs/remotes/origin/b\"\n" + k_no_remotes,
               1);
}

// Unlike a single damaged line, a bad header or a wrong order is fatal: no warning prefix, no
// listing, status 1.
TEST_F(RemoteTips, PackedFileThatCannotBeUsedFailsTheRun)
{
    // A usable loose tip is present, so the failure cannot come from a lack of remote references.
    update_ref("refs/remotes/origin/main", c1);
    // The second file claims to be sorted but puts refs/remotes/z before refs/remotes/a.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"# not the header\n",
         "The header could not be parsed, even though first line started with '#'\n"},
        {"# pack-refs with: sorted\n" + c1 + " refs/remotes/z\n" + c1 + " refs/remotes/a\n",
         "The packed-refs file did not have a header or wasn't sorted and could not be "
         "iterated\n"},
    };
    for (const auto& [content, out] : cases) {
        write_ref("packed-refs", content);
        expect_run(run(), out, 1);
    }
}

// The error names the branch to create; on a terminal the name, which may
// hold any byte a reference name allows, goes through the terminal's escapes.
TEST_F(RemoteTips, UnbornHeadFailsBeforeTheRemotesAreReadNamingTheBranch)
{
    // The fixture's own repository already has commits on its branch, so an unborn one needs a
    // repository without any.
    test_support::GitRepo fresh(tmp.path() / "fresh");
    const std::string text = "The rev-spec is malformed and misses a ref name, at ";
    struct Case {
        const char* label;
        std::string head;
        test_support::Stream out;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a new repository", "ref: refs/heads/main\n", test_support::Stream::Pipe,
         text + "refs/heads/main\n"},
        {"a bidi override in the name, on a terminal",
         "ref: refs/heads/\xe2\x80\xae"
         "evil\n",
         test_support::Stream::Terminal, "\x1b[31m" + text + "refs/heads/\\u{202e}evil\x1b[0m\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::write_file(fresh.git_dir() / "HEAD", c.head);
        test_support::RunOptions options;
        options.env = test_support::base_env();
        options.cwd = fresh.path();
        options.out = c.out;
        const auto result = test_support::run(options);
        EXPECT_EQ(result.out, c.expected);
        EXPECT_EQ(result.status, 1);
    }
}

// Runs the program as the nobody user when the tests run as root, so that
// file permissions apply. Returns nullopt when that is not possible.
std::optional<test_support::RunResult> run_unprivileged(const std::filesystem::path& cwd,
                                                        const std::filesystem::path& home)
{
    test_support::RunOptions options;
    options.env = test_support::base_env();
    options.env["HOME"] = home.string();
    options.cwd = cwd;
    // Any user but root is already bound by file permissions, so the program runs directly.
    if (::geteuid() != 0) return test_support::run(options);
    // Supplementary groups are cleared too, since one kept from root could still grant access. The
    // program's command follows these options, and setpriv executes it.
    options.args = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    const std::vector<std::string> command = test_support::binary_command();
    options.args.insert(options.args.end(), command.begin(), command.end());
    auto result = test_support::run_program("setpriv", options);
    // Status 127 is the usual sign of a command that was not found; setpriv's name in the error
    // output means it failed itself, so the result says nothing about the program.
    if (result.status == 127 || result.err.find("setpriv") != std::string::npos)
        return std::nullopt;
    return result;
}

TEST_F(RemoteTips, UnreadableDirectoriesAndFiles)
{
    namespace fs = std::filesystem;
    // Each reference has its own commit, so a wrongly readable one would show: "locked/x" would
    // hide "two", and "secret" would empty the listing.
    update_ref("refs/remotes/origin/main", c1);
    update_ref("refs/remotes/locked/x", c2);
    write_ref("refs/remotes/secret", c3 + "\n");
    const fs::path home = tmp.path() / "home";
    fs::create_directory(home);
    // The other user has to pass through the temporary directory to reach the repository, and
    // needs a home it can enter.
    for (const auto& dir : {tmp.path(), home}) fs::permissions(dir, fs::perms::all);
    // A closed directory stops the walk and a closed file stops the read, which give two different
    // warnings; main remains usable beside them.
    fs::permissions(repo.path() / ".git/refs/remotes/locked", fs::perms::none);
    fs::permissions(repo.path() / ".git/refs/remotes/secret", fs::perms::none);

    const auto below = run_unprivileged(repo.path(), home);
    if (!below) GTEST_SKIP() << "cannot drop privileges";
    expect_run(*below,
               k_resolve + "The file system could not be traversed\n" + k_resolve +
                   "The ref file \".git/refs/remotes/secret\" could not be read in full\n" +
                   listing_above_c1(),
               0);

    // Closing the top directory of the remotes is no longer a warning about one entry: the run
    // ends with the system's error and status 1.
    fs::permissions(repo.path() / ".git/refs/remotes", fs::perms::none);
    const auto top = run_unprivileged(repo.path(), home);
    // Privileges were dropped once already, so a missing result here is a failure rather than a
    // reason to skip, and the lines below dereference it.
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->out, "Permission denied (os error 13)\n");
    EXPECT_EQ(top->status, 1);
}

} // namespace
