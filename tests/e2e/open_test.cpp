// Finding and opening the repository, as a user meets it: where the search
// starts and stops, which configuration is read, and the exact line and
// status of every failure. Every repository here is fully pushed, so a run
// that opens the right one prints nothing.
#include "file_tree.hpp"
#include "harness.hpp"
#include "pack_fixture.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_support::inside_a_repository;

const std::string k_not_found = "Could not find a git repository in '.' or in any of its parents\n";
const std::string k_config_failed = "Failed to load the git configuration\n";

struct Outcome {
    std::string out;
    int status;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome)
{
    return stream << "status " << outcome.status << ", output \"" << outcome.out << "\"";
}

const Outcome k_opened{"", 0};

// A pushed repository: the remote-tracking branch is where HEAD is.
void push(test_support::GitRepo& repo)
{
    repo.git({"update-ref", "refs/remotes/origin/main", repo.commit("first")});
}

class OpenTest : public testing::Test {
protected:
    void SetUp() override { m_env["HOME"] = home().string(); }

    // Runs the program in `cwd` with a clean environment plus `extra`. Standard
    // error must stay empty whatever happens.
    Outcome run(const fs::path& cwd, const test_support::Environment& extra = {})
    {
        test_support::RunOptions options;
        options.env = test_support::base_env(m_env);
        for (const auto& [name, value] : extra) options.env[name] = value;
        options.cwd = cwd;
        const test_support::RunResult result = test_support::run(options);
        EXPECT_EQ(result.err, "") << "in " << cwd;
        return {result.out, result.status};
    }

    fs::path root() const { return m_root.path(); }
    fs::path home() const { return m_root.path() / "home"; }

    test_support::GitRepo pushed_repo(const fs::path& path,
                                      const std::vector<std::string>& init_args = {})
    {
        test_support::GitRepo repo(path, init_args);
        push(repo);
        return repo;
    }

    test_support::TempDir m_root;
    test_support::Environment m_env;
};

TEST_F(OpenTest, FindsTheRepositoryFromEveryKindOfPlace)
{
    auto repo = pushed_repo(root() / "repo");
    fs::create_directories(root() / "repo/a/b");
    // A bare repository has no remote-tracking branches of its own; give it one.
    test_support::git_in(root(), {"clone", "-q", "--bare", "repo", "bare.git"});
    test_support::git_in(root() / "bare.git", {"update-ref", "refs/remotes/origin/main", "HEAD"});
    repo.git({"worktree", "add", "-q", "-b", "side", (root() / "linked").string()});
    fs::create_directories(root() / "modules");
    test_support::git_in(root(), {"init", "-q", "--separate-git-dir",
                                  (root() / "modules/sub").string(), (root() / "sub").string()});
    test_support::GitRepo sub(root() / "sub");
    push(sub);

    for (const char* place : {"repo", "repo/a/b", "repo/.git", "repo/.git/refs/heads", "bare.git",
                              "bare.git/objects", "linked", "sub"})
        EXPECT_EQ(run(root() / place), k_opened) << "in " << place;
}

TEST_F(OpenTest, TheNearestRepositoryIsOpened)
{
    // Opening the outer repository would fail on its configuration.
    pushed_repo(root() / "outer");
    auto inner = pushed_repo(root() / "outer/inner");
    fs::create_directories(root() / "outer/inner/deep");
    test_support::write_file(root() / "outer/.git/config", "[core\n");

    EXPECT_EQ(run(root() / "outer/inner/deep"), k_opened);
    EXPECT_EQ(run(root() / "outer"), (Outcome{k_config_failed, 1}));
}

TEST_F(OpenTest, BrokenGitEntriesArePassedOverToAnEnclosingRepository)
{
    pushed_repo(root() / "repo");
    const fs::path in_repo = root() / "repo";
    test_support::GitRepo(in_repo / "no-head");
    fs::remove(in_repo / "no-head/.git/HEAD");
    test_support::GitRepo(in_repo / "no-objects");
    fs::remove_all(in_repo / "no-objects/.git/objects");
    test_support::GitRepo(in_repo / "no-refs");
    fs::remove_all(in_repo / "no-refs/.git/refs");
    test_support::write_file(in_repo / "no-prefix/.git",
                             "gitdir " + (root() / "repo/.git").string() + "\n");
    test_support::write_file(in_repo / "too-large/.git",
                             "gitdir: ../.git" + std::string(65537 - 15, '\n'));
    test_support::write_file(in_repo / "dangling/.git", "gitdir: ../missing\n");
    test_support::GitRepo(in_repo / "lost-common");
    test_support::write_file(in_repo / "lost-common/.git/commondir", "../nowhere\n");

    for (const char* place :
         {"no-head", "no-objects", "no-refs", "no-prefix", "too-large", "dangling", "lost-common"})
        EXPECT_EQ(run(in_repo / place), k_opened) << "in " << place;

    // Moved out of the enclosing repository, nothing is left to find.
    if (inside_a_repository(root())) GTEST_SKIP() << "the temporary directory is in a repository";
    fs::rename(in_repo / "no-head", root() / "no-head");
    fs::rename(in_repo / "too-large", root() / "too-large");
    fs::rename(in_repo / "lost-common", root() / "lost-common");
    for (const char* place : {"no-head", "too-large", "lost-common"})
        EXPECT_EQ(run(root() / place), (Outcome{k_not_found, 1})) << "in " << place;
}

TEST_F(OpenTest, OutsideAnyRepositoryTheSearchEndsAtTheRoot)
{
    if (inside_a_repository(root())) GTEST_SKIP() << "the temporary directory is in a repository";
    fs::create_directories(root() / "plain/sub");
    auto elsewhere = pushed_repo(root() / "elsewhere");
    // The variables that steer git's own search do not steer this one.
    const test_support::Environment steering = {
        {"GIT_DIR", (root() / "elsewhere/.git").string()},
        {"GIT_WORK_TREE", (root() / "elsewhere").string()},
        {"GIT_DISCOVERY_ACROSS_FILESYSTEM", "1"},
    };
    EXPECT_EQ(run(root() / "plain"), (Outcome{k_not_found, 1}));
    EXPECT_EQ(run(root() / "plain/sub", steering), (Outcome{k_not_found, 1}));
}

TEST_F(OpenTest, GitsEnvironmentDoesNotChangeWhatIsReadOrFound)
{
    pushed_repo(root() / "repo");
    fs::create_directories(root() / "repo/sub");
    const test_support::Environment misleading = {
        {"GIT_DIR", (root() / "missing").string()},
        {"GIT_WORK_TREE", (root() / "missing").string()},
        {"GIT_CEILING_DIRECTORIES", (root() / "repo").string()},
        {"GIT_COMMON_DIR", (root() / "missing").string()},
        {"GIT_OBJECT_DIRECTORY", (root() / "missing").string()},
        {"GIT_ALTERNATE_OBJECT_DIRECTORIES", (root() / "missing").string()},
    };
    EXPECT_EQ(run(root() / "repo/sub", misleading), k_opened);
}

TEST_F(OpenTest, TheWorkingDirectoryMustExist)
{
    test_support::RunOptions options;
    options.env = test_support::base_env();
    options.cwd = root();
    options.args = {"-c", "mkdir gone && cd gone && rmdir ../gone && exec \"$@\"", "sh"};
    const std::vector<std::string> command = test_support::binary_command();
    options.args.insert(options.args.end(), command.begin(), command.end());
    const test_support::RunResult result = test_support::run_program("sh", options);
    EXPECT_EQ(result.out, "Could not obtain the current working directory\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
}

TEST_F(OpenTest, TheSearchStaysOnOneDevice)
{
    // The limit is the first directory above that lies on another device.
    const test_support::OtherDeviceDir dir;
    if (!dir.skip_reason().empty()) GTEST_SKIP() << dir.skip_reason();
    EXPECT_EQ(run(dir.path()), (Outcome{"Could not find a git repository in '.' or in any of its "
                                        "parents within device limits below '" +
                                            dir.limit().string() + "'\n",
                                        1}));
}

TEST_F(OpenTest, CommondirFailuresAreReported)
{
    pushed_repo(root() / "repo");
    const fs::path file = root() / "repo/.git/commondir";
    test_support::write_file(file, std::string(65537, '/'));
    EXPECT_EQ(run(root() / "repo"),
              (Outcome{"Refusing to open files larger than 65536 bytes, '.git/commondir' was 65537 "
                       "bytes large\n",
                       1}));
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_EQ(run(root() / "repo"), (Outcome{"Is a directory (os error 21)\n", 1}));
    fs::remove(file);
    test_support::write_file(file, ".\n");
    EXPECT_EQ(run(root() / "repo"), k_opened);
}

// Only regular files are read, but links to them are followed: a HEAD made a
// link by an old git, a configuration linked in by a dotfile manager.
TEST_F(OpenTest, LinksToRegularFilesAreRead)
{
    pushed_repo(root() / "repo");
    const fs::path git_dir = root() / "repo/.git";
    fs::remove(git_dir / "HEAD");
    fs::create_symlink("refs/heads/main", git_dir / "HEAD");
    EXPECT_EQ(run(root() / "repo"), k_opened);

    // A file that could not be read would fail the run.
    test_support::write_file(root() / "dotfiles/gitconfig", "[user]\n\tname = Someone\n");
    fs::create_directories(home());
    fs::create_symlink(root() / "dotfiles/gitconfig", home() / ".gitconfig");
    EXPECT_EQ(run(root() / "repo"), k_opened);
}

TEST_F(OpenTest, UserConfigurationIsReadAndMustParse)
{
    pushed_repo(root() / "repo");
    const fs::path repo = root() / "repo";
    struct Case {
        const char* name;
        std::string gitconfig;
        Outcome expected;
    };
    const std::vector<Case> cases = {
        {"no file", "", k_opened},
        {"valid", "[user]\n\tname = Someone\n", k_opened},
        {"syntax error", "[user]\n\tname = \"Someone\n", {k_config_failed, 1}},
        {"include cycle", "[include]\n\tpath = ~/.gitconfig\n", {k_config_failed, 1}},
        {"include of a missing file", "[include]\n\tpath = ~/missing\n", k_opened},
        {"include of a broken file", "[include]\n\tpath = broken\n", {k_config_failed, 1}},
        {"condition that applies",
         "[includeIf \"gitdir:" + repo.string() + "/\"]\n\tpath = broken\n",
         {k_config_failed, 1}},
        {"condition that does not apply",
         "[includeIf \"gitdir:" + (root() / "other").string() + "/\"]\n\tpath = broken\n",
         k_opened},
        {"branch condition that applies",
         "[includeIf \"onbranch:main\"]\n\tpath = broken\n",
         {k_config_failed, 1}},
        {"branch condition that does not apply",
         "[includeIf \"onbranch:other\"]\n\tpath = broken\n", k_opened},
    };
    test_support::write_file(home() / "broken", "[broken\n");
    for (const auto& [name, gitconfig, expected] : cases) {
        fs::remove(home() / ".gitconfig");
        if (!gitconfig.empty()) test_support::write_file(home() / ".gitconfig", gitconfig);
        EXPECT_EQ(run(repo), expected) << name;
    }

    // The user's file may also come from XDG_CONFIG_HOME or GIT_CONFIG_GLOBAL.
    fs::remove(home() / ".gitconfig");
    test_support::write_file(root() / "xdg/git/config", "[broken\n");
    EXPECT_EQ(run(repo, {{"XDG_CONFIG_HOME", (root() / "xdg").string()}}),
              (Outcome{k_config_failed, 1}));
    EXPECT_EQ(run(repo, {{"GIT_CONFIG_GLOBAL", (home() / "broken").string()}}),
              (Outcome{k_config_failed, 1}));
    EXPECT_EQ(run(repo, {{"GIT_CONFIG_COUNT", "1"},
                         {"GIT_CONFIG_KEY_0", "include.path"},
                         {"GIT_CONFIG_VALUE_0", (home() / "broken").string()}}),
              (Outcome{k_config_failed, 1}));
}

// A stand-in for the installed git that records how it was run and names a
// chosen file as the installation's configuration.
class InstallationConfigTest : public OpenTest {
protected:
    void SetUp() override
    {
        OpenTest::SetUp();
        pushed_repo(root() / "repo");
        const fs::path bin = root() / "bin";
        test_support::write_file(bin / "git", "#!/bin/sh\n"
                                              "{\n"
                                              "  echo \"args: $*\"\n"
                                              "  echo \"cwd: $(pwd)\"\n"
                                              "  echo \"GIT_DIR=${GIT_DIR-unset} "
                                              "GIT_WORK_TREE=${GIT_WORK_TREE-unset} "
                                              "GIT_COMMON_DIR=${GIT_COMMON_DIR-unset} "
                                              "GIT_CONFIG=${GIT_CONFIG-unset}\"\n"
                                              "  echo \"stdin: $(readlink /proc/$$/fd/0)\"\n"
                                              "  echo \"stderr: $(readlink /proc/$$/fd/2)\"\n"
                                              "} >>'" +
                                                  log().string() +
                                                  "'\n"
                                                  "printf 'file:%s\\0core.x\\0' '" +
                                                  installation().string() + "'\n");
        fs::permissions(bin / "git", fs::perms::owner_all);
        test_support::write_file(root() / "empty", "");
        m_env["PATH"] = bin.string() + ":" + test_support::base_env()["PATH"];
        m_env["GIT_CONFIG_SYSTEM"] = (root() / "empty").string();
        m_env.erase("GIT_CONFIG_NOSYSTEM");
    }

    fs::path log() const { return root() / "git.log"; }
    fs::path installation() const { return root() / "installation"; }

    Outcome run_in_repo(const test_support::Environment& extra = {})
    {
        test_support::Environment env = extra;
        if (!env.contains("GIT_CONFIG_NOSYSTEM")) env["GIT_CONFIG_NOSYSTEM"] = "";
        return run(root() / "repo", env);
    }

    std::string logged()
    {
        std::error_code error;
        if (!fs::exists(log(), error)) return "<git not run>";
        std::string text = test_support::read_file(log());
        fs::remove(log());
        return text;
    }
};

TEST_F(InstallationConfigTest, GitIsAskedOnceAndItsFileIsRead)
{
    test_support::write_file(installation(), "[core]\n\tx = 1\n");
    EXPECT_EQ(run_in_repo({{"GIT_DIR", "/somewhere"}, {"GIT_COMMON_DIR", "/elsewhere"}}), k_opened);
    EXPECT_EQ(logged(), "args: config -lz --show-origin --name-only\n"
                        "cwd: /\n"
                        "GIT_DIR=/dev/null GIT_WORK_TREE=/dev/null GIT_COMMON_DIR=unset "
                        "GIT_CONFIG=unset\n"
                        "stdin: /dev/null\n"
                        "stderr: /dev/null\n");

    test_support::write_file(installation(), "[core\n");
    EXPECT_EQ(run_in_repo(), (Outcome{k_config_failed, 1}));
    EXPECT_NE(logged(), "<git not run>");
}

TEST_F(InstallationConfigTest, NoSystemSkipsGitAndTheSystemFile)
{
    test_support::write_file(installation(), "[core\n");
    test_support::write_file(root() / "broken-system", "[core\n");
    for (const char* value : {"1", "true", "yes"}) {
        EXPECT_EQ(run_in_repo({{"GIT_CONFIG_NOSYSTEM", value},
                               {"GIT_CONFIG_SYSTEM", (root() / "broken-system").string()}}),
                  k_opened)
            << "GIT_CONFIG_NOSYSTEM=" << value;
        EXPECT_EQ(logged(), "<git not run>");
    }
    test_support::write_file(installation(), "");
    EXPECT_EQ(run_in_repo({{"GIT_CONFIG_NOSYSTEM", "0"},
                           {"GIT_CONFIG_SYSTEM", (root() / "broken-system").string()}}),
              (Outcome{k_config_failed, 1}));
    EXPECT_NE(logged(), "<git not run>");
}

TEST_F(InstallationConfigTest, AGitThatCannotRunIsNoFailure)
{
    m_env["PATH"] = (root() / "no-such-bin").string();
    EXPECT_EQ(run_in_repo(), k_opened);
}

// The installation's file is read only when the rest of the run is done, so
// that `git` runs meanwhile; a run still shows what it would have shown had
// the file been read first: its failure alone, before anything else.
TEST_F(InstallationConfigTest, ItsFailureHidesEverythingElseOfTheRun)
{
    const fs::path repo = root() / "repo";
    struct Case {
        const char* label;
        std::vector<std::string> git_args;
    };
    const std::vector<Case> cases = {
        {"a listing", {"commit", "--allow-empty", "-m", "unpushed"}},
        {"a warning", {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/gone"}},
        {"no remote-tracking branch", {"update-ref", "-d", "refs/remotes/origin/main"}},
        {"an unborn HEAD", {"symbolic-ref", "HEAD", "refs/heads/unborn"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::git_in(repo, c.git_args);
        test_support::write_file(installation(), "");
        const Outcome shown = run_in_repo();
        EXPECT_NE(shown.out, "") << "the case must show something of its own";
        test_support::write_file(installation(), "[core\n");
        EXPECT_EQ(run_in_repo(), (Outcome{k_config_failed, 1}));
    }
}

// A failure of the open waits for the installation's file too: when that
// file fails to load, its failure is the outcome instead. Its replacement
// setting is in force as if it had been read first: turned off there, the
// replacement references are not listed, and a listing that fails is no
// failure of the run.
TEST_F(InstallationConfigTest, ItsFailureHidesTheOpensAndItsSettingsMendThem)
{
    const fs::path git_dir = root() / "repo/.git";
    const fs::path replace = git_dir / "refs/replace";
    const std::string loop = "Too many levels of symbolic links (os error 40)\n";
    struct Case {
        const char* label;
        std::function<void()> make;
        std::function<void()> undo;
        test_support::Environment env;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"a namespace that is no reference name",
         [] {},
         [] {},
         {{"GIT_NAMESPACE", "a..b"}},
         "bad git namespace path \"a..b\"\n"},
        {"replacements that cannot be listed",
         [&] { fs::create_symlink("replace", replace); },
         [&] { fs::remove(replace); },
         {},
         loop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        c.make();
        test_support::write_file(installation(), "");
        EXPECT_EQ(run_in_repo(c.env), (Outcome{c.failure, 1}));
        test_support::write_file(installation(), "[core\n");
        EXPECT_EQ(run_in_repo(c.env), (Outcome{k_config_failed, 1}));
        c.undo();
        EXPECT_EQ(run_in_repo(), (Outcome{k_config_failed, 1}));
        test_support::write_file(installation(), "");
        EXPECT_EQ(run_in_repo(), k_opened);
    }

    fs::create_symlink("replace", replace);
    test_support::write_file(installation(), "[core]\n\tuseReplaceRefs = false\n");
    EXPECT_EQ(run_in_repo(), k_opened);
    test_support::write_file(installation(), "[core]\n\tuseReplaceRefs = true\n");
    EXPECT_EQ(run_in_repo(), (Outcome{loop, 1}));
}

// Its settings are in force as if it had been read first: the commit-graph
// setting decides whether a walk stops at a missing commit object.
TEST_F(InstallationConfigTest, ItsCommitGraphSettingDecidesTheWalk)
{
    test_support::GitRepo repo(root() / "graph");
    repo.git({"update-ref", "refs/remotes/origin/main", repo.commit("one")});
    const std::string two = repo.commit("two");
    const std::string three = repo.commit("three");
    const std::string four = repo.commit("four");
    repo.git({"commit-graph", "write", "--reachable"});
    fs::remove(repo.git_dir() / "objects" / two.substr(0, 2) / two.substr(2));
    const std::string listed = four.substr(0, 9) + " four\n" + three.substr(0, 9) + " three\n";
    const auto run_in_graph_repo = [&] { return run(repo.path(), {{"GIT_CONFIG_NOSYSTEM", ""}}); };

    test_support::write_file(installation(), "");
    EXPECT_EQ(run_in_graph_repo(),
              (Outcome{listed + "An object with id " + two + " could not be found\n", 1}));
    test_support::write_file(installation(), "[core]\n\tcommitGraph = false\n");
    EXPECT_EQ(run_in_graph_repo(),
              (Outcome{listed + "the listing ended early: commit " + two +
                           " could not be read: An object with id " + two + " could not be found\n",
                       0}));
}

// The commit-graph peels the remote-tracking tips before the installation's
// file is read; when that file turns the graph off, the tips are peeled from
// the objects, as if it had been read first. The graph here is stale: in
// the place of a commit `side` on `zero`, it names an annotated tag of `one`
// that a packed remote-tracking reference points at. Taken from the graph,
// that tag is a commit on `zero`, and `one` is outgoing; peeled from the
// objects, it is `one`, and only `two` is. A walk redone without the graph
// but with the tips of the graph would still list `one`: the tag is no
// commit it could read.
TEST_F(InstallationConfigTest, ItsCommitGraphSettingDecidesThePeeling)
{
    test_support::GitRepo repo(root() / "stale");
    const std::string zero = repo.commit("zero");
    const std::string one = repo.commit("one");
    const std::string two = repo.commit("two");
    const std::string side = repo.commit_tree("side", {zero});
    repo.git({"update-ref", "refs/heads/side", side});
    repo.git({"update-ref", "refs/remotes/origin/main", zero});
    for (const std::string& commit : {zero, one, two})
        ASSERT_NE(commit.substr(0, 2), side.substr(0, 2)) << "side must have a fan-out slot alone";

    // A tag whose id starts with the byte `side`'s does takes its place in
    // the graph's sorted ids.
    std::string paths;
    for (int n = 0; n < 2048; ++n) {
        const fs::path candidate = root() / "candidates" / std::to_string(n);
        test_support::write_file(candidate, "object " + one + "\ntype commit\ntag t" +
                                                std::to_string(n) +
                                                "\ntagger T <t@example.com> 0 +0000\n\nt\n");
        paths += candidate.string() + "\n";
    }
    const std::string ids = repo.git({"hash-object", "-t", "tag", "--stdin-paths"}, paths);
    std::string tag;
    for (std::size_t at = 0; at + 40 <= ids.size() && tag.empty(); at += 41)
        if (ids.compare(at, 2, side, 0, 2) == 0) tag = ids.substr(at, 40);
    ASSERT_FALSE(tag.empty());
    repo.git({"hash-object", "-t", "tag", "-w", "--stdin"},
             test_support::read_file(root() / "candidates" / std::to_string(ids.find(tag) / 41)));
    repo.git({"update-ref", "refs/remotes/origin/tagged", tag});
    repo.git({"pack-refs", "--all"});
    repo.git({"repack", "-a", "-d", "-q"});
    repo.git({"commit-graph", "write", "--reachable"});
    const fs::path graph = repo.git_dir() / "objects/info/commit-graph";
    std::string graph_bytes = test_support::read_file(graph);
    const auto raw = [](const std::string& hex) {
        return test_support::raw_id(
            *lib_git::ObjectId::from_hex(hex, lib_git::HashAlgorithm::Sha1));
    };
    const std::size_t at = graph_bytes.find(raw(side));
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(graph_bytes.find(raw(side), at + 1), std::string::npos);
    graph_bytes.replace(at, raw(side).size(), raw(tag));
    fs::permissions(graph, fs::perms::owner_write, fs::perm_options::add);
    test_support::write_file(graph, graph_bytes);
    const auto run_in_stale_repo = [&] { return run(repo.path(), {{"GIT_CONFIG_NOSYSTEM", ""}}); };
    const std::string two_line = two.substr(0, 9) + " two\n";

    test_support::write_file(installation(), "");
    EXPECT_EQ(run_in_stale_repo(), (Outcome{two_line + one.substr(0, 9) + " one\n", 0}));
    test_support::write_file(installation(), "[core]\n\tcommitGraph = false\n");
    EXPECT_EQ(run_in_stale_repo(), (Outcome{two_line, 0}));
}

// The files a user names through GIT_CONFIG_GLOBAL and GIT_CONFIG_SYSTEM,
// as a shell gives them: the null device, a pipe from "<(...)", a device, a
// directory; and the null device wherever else a configuration file is
// read. The run goes through bash, which makes the pipes. The stand-in
// `git` drains whatever file those variables name before it
// answers, as a real one reading them would, and notes what it was shown.
class NamedConfigFileTest : public OpenTest {
protected:
    void SetUp() override
    {
        OpenTest::SetUp();
        test_support::GitRepo repo(root() / "repo");
        const std::string base = repo.commit("base");
        repo.git({"update-ref", "refs/remotes/origin/main", base});
        m_head = repo.commit("ahead");
        m_repo_config = test_support::read_file(repo.git_dir() / "config");

        const fs::path bin = root() / "bin";
        test_support::write_file(
            bin / "git",
            "#!/bin/sh\n"
            "for f in \"$GIT_CONFIG_GLOBAL\" \"$GIT_CONFIG_SYSTEM\"; do\n"
            "  if [ -n \"$f\" ] && [ ! -d \"$f\" ]; then head -c 65536 \"$f\" >/dev/null; fi\n"
            "done 2>/dev/null\n"
            "echo \"GIT_CONFIG_GLOBAL=${GIT_CONFIG_GLOBAL-unset} "
            "GIT_CONFIG_SYSTEM=${GIT_CONFIG_SYSTEM-unset}\" >>'" +
                log().string() + "'\nprintf 'file:%s\\0core.x\\0' '" + installation().string() +
                "'\n");
        fs::permissions(bin / "git", fs::perms::owner_all);
        test_support::write_file(empty(), "");
        fs::create_directories(root() / "directory");
        fs::create_directories(home());
        test_support::write_file(root() / "broken", "[broken\n");
        m_env["PATH"] = bin.string() + ":" + test_support::base_env()["PATH"];
        m_env["GIT_CONFIG_SYSTEM"] = empty().string();
        m_env["GIT_CONFIG_NOSYSTEM"] = "";
    }

    fs::path log() const { return root() / "git.log"; }
    fs::path installation() const { return root() / "installation"; }
    fs::path empty() const { return root() / "empty"; }

    // Back to no user file, an empty installation file and the repository's
    // own configuration as git wrote it.
    void reset()
    {
        fs::remove(home() / ".gitconfig");
        fs::remove(installation());
        test_support::write_file(installation(), "");
        test_support::write_file(root() / "repo/.git/config", m_repo_config);
        fs::remove(log());
    }

    // The program run by bash after `assignments`, shell words for the
    // variables of the one command.
    Outcome run_after(const std::string& assignments)
    {
        test_support::RunOptions options;
        options.args = {"-c", assignments + " \"$@\"", "bash"};
        for (const std::string& word : test_support::binary_command()) options.args.push_back(word);
        options.env = test_support::base_env(m_env);
        options.cwd = root() / "repo";
        const test_support::RunResult result = test_support::run_program("bash", options);
        EXPECT_EQ(result.err, "");
        return {result.out, result.status};
    }

    // What the stand-in was shown, or that it did not run.
    std::string child_saw()
    {
        std::error_code error;
        if (!fs::exists(log(), error)) return "<git not run>";
        return test_support::read_file(log());
    }

    std::string m_head;
    std::string m_repo_config;
};

TEST_F(NamedConfigFileTest, ReadsWhatTheShellNamesOnceAndTheNullDeviceAnywhere)
{
    const Outcome listed{m_head.substr(0, 9) + " ahead\n", 0};
    const Outcome failed{k_config_failed, 1};
    const std::string valid = "<(printf '[core]\\n\\tx = 1\\n')";
    const std::string broken = "<(printf '[broken')";
    // Fails only when the pipe's bytes are what is read.
    const std::string including_broken =
        "<(printf '[include]\\n\\tpath = " + (root() / "broken").string() + "\\n')";
    const std::string system = " GIT_CONFIG_SYSTEM=" + empty().string() + "\n";
    const std::string null_global = "GIT_CONFIG_GLOBAL=/dev/null" + system;
    const std::string unset_global = "GIT_CONFIG_GLOBAL=unset" + system;
    const fs::path regular = root() / "regular";
    test_support::write_file(regular, "[core]\n\tx = 1\n");

    struct Row {
        const char* label;
        std::string assignments;
        std::function<void()> prepare;
        Outcome expected;
        std::string child_saw = {}; // checked when set
    };
    const std::vector<Row> rows = {
        {"no file named", "", {}, listed, unset_global},
        {"a regular file named",
         "GIT_CONFIG_GLOBAL=" + regular.string(),
         {},
         listed,
         "GIT_CONFIG_GLOBAL=" + regular.string() + system},
        {"the null device as the user's file",
         "GIT_CONFIG_GLOBAL=/dev/null",
         {},
         listed,
         null_global},
        {"the null device as the system file",
         "GIT_CONFIG_SYSTEM=/dev/null",
         {},
         listed,
         "GIT_CONFIG_GLOBAL=unset GIT_CONFIG_SYSTEM=/dev/null\n"},
        {"a pipe as the user's file", "GIT_CONFIG_GLOBAL=" + valid, {}, listed, null_global},
        {"a pipe as the system file",
         "GIT_CONFIG_SYSTEM=" + valid,
         {},
         listed,
         "GIT_CONFIG_GLOBAL=unset GIT_CONFIG_SYSTEM=/dev/null\n"},
        {"a pipe, without the system level",
         "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=" + valid,
         {},
         listed,
         "<git not run>"},
        {"a pipe including a broken file",
         "GIT_CONFIG_GLOBAL=" + including_broken,
         {},
         failed,
         null_global},
        {"a broken pipe as the user's file",
         "GIT_CONFIG_GLOBAL=" + broken,
         {},
         failed,
         null_global},
        {"a broken pipe, without the system level",
         "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=" + broken,
         {},
         failed,
         "<git not run>"},
        {"a broken pipe as the system file", "GIT_CONFIG_SYSTEM=" + broken, {}, failed},
        {"a device without end", "GIT_CONFIG_GLOBAL=/dev/zero", {}, failed, null_global},
        {"a directory as the user's file",
         "GIT_CONFIG_GLOBAL=" + (root() / "directory").string(),
         {},
         failed},
        {"a directory as the system file",
         "GIT_CONFIG_SYSTEM=" + (root() / "directory").string(),
         {},
         failed},
        {"~/.gitconfig linked to the null device", "",
         [&] { fs::create_symlink("/dev/null", home() / ".gitconfig"); }, listed},
        {"the null device included by the user's file", "",
         [&] {
             test_support::write_file(home() / ".gitconfig", "[include]\n\tpath = /dev/null\n");
         },
         listed},
        {"the installation's file linked to the null device", "",
         [&] {
             fs::remove(installation());
             fs::create_symlink("/dev/null", installation());
         },
         listed},
        // The repository's own files keep to regular files.
        {"the null device included by the repository", "",
         [&] {
             test_support::git_in(root() / "repo", {"config", "include.path", "/dev/null"});
         },
         failed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        reset();
        if (row.prepare) row.prepare();
        EXPECT_EQ(run_after(row.assignments), row.expected);
        if (!row.child_saw.empty()) {
            EXPECT_EQ(child_saw(), row.child_saw);
        }
    }
}

// Ownership decides the trust level. Its one visible effect here: at full
// trust the pack indexes are counted, and more than 2^15-1 of them fail.
TEST_F(OpenTest, ARepositoryOfAnotherUserOpensAtReducedTrust)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the repository away";
    pushed_repo(root() / "repo");
    const fs::path pack = root() / "repo/.git/objects/pack";
    fs::create_directories(pack);
    for (int i = 0; i < 32768; ++i)
        test_support::write_file(pack / ("p" + std::to_string(i) + ".idx"), "");
    const Outcome too_many{"Cannot use more than 2^15-1 slots, got 32768\n", 1};

    EXPECT_EQ(run(root() / "repo"), too_many) << "owned by the current user";
    constexpr uid_t k_other = 12345;
    ASSERT_EQ(::lchown((root() / "repo/.git").c_str(), k_other, k_other), 0);
    EXPECT_EQ(run(root() / "repo"), k_opened) << "owned by another user";
    EXPECT_EQ(run(root() / "repo", {{"SUDO_UID", "12345"}}), too_many) << "through sudo";
    EXPECT_EQ(run(root() / "repo", {{"SUDO_UID", "+12345"}}), too_many) << "through sudo";
    EXPECT_EQ(run(root() / "repo", {{"SUDO_UID", "-12345"}}), k_opened) << "bad SUDO_UID";
    EXPECT_EQ(run(root() / "repo", {{"SUDO_UID", "1000"}}), k_opened) << "sudo by someone else";
}

TEST_F(OpenTest, NothingIsWritten)
{
    pushed_repo(root() / "repo");
    const auto before = test_support::snapshot(root() / "repo");
    EXPECT_EQ(run(root() / "repo"), k_opened);
    EXPECT_EQ(test_support::snapshot(root() / "repo"), before);
}

} // namespace
