// Directories prepared as an attacker would: a prompt runs the tool in every
// directory a user enters, so whatever is on disk there may be crafted to
// hang it, exhaust its memory or reach the user's terminal. Every row ends
// within a liveness bound with its exact output and status, and stays under
// a memory bound. The bounds are there to stop a runaway child, not to
// measure speed.
#include "harness.hpp"
#include "pack_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// How long a run may take before it counts as hung. The sanitizers, and an
// emulator running a cross build's binary, slow it down several times over.
std::chrono::seconds liveness_bound()
{
    if (VASKELO_SANITIZED_BINARY || !test_support::emulator_command().empty())
        return std::chrono::seconds(60);
    return std::chrono::seconds(10);
}

// A run of the tool needs a few MB; a bomb that got through needs GBs.
constexpr std::uint64_t k_memory_bound = std::uint64_t{1} << 30;

// What a row prepared: where to run, with what, and what must come out.
struct Scene {
    fs::path cwd;
    test_support::Environment env = {}; // on top of test_support::base_env()
    test_support::Stream out = test_support::Stream::Pipe;
    std::string expected_out;
    int expected_status = 0;
    // Further checks once the run is over, when the row needs them.
    std::function<void()> after = {};
    // Set when this machine cannot build the row (the row is skipped).
    std::string skip_reason = {};
    // When set, standard output goes here as it comes and expected_out stays
    // empty: for outputs too large to hold, which `after` then judges.
    std::function<void(std::string_view)> out_sink = {};
    // The address space the run gets, when it must be less than the
    // memory bound.
    std::uint64_t address_space_limit = k_memory_bound;
};

struct HostileCase {
    std::string name;
    // Builds the row's directory under `root` (empty, removed afterwards).
    std::function<Scene(const fs::path& root)> prepare;
};

// A well-formed repository, so that the bounds are known to fit a normal run.
std::vector<HostileCase> baseline_cases()
{
    return {{"WellFormedRepository", [](const fs::path& root) {
                 test_support::GitRepo repo(root / "repo");
                 const std::string base = repo.commit("base");
                 repo.git({"update-ref", "refs/remotes/origin/main", base});
                 const std::string ahead = repo.commit("ahead");
                 return Scene{.cwd = repo.path(), .expected_out = ahead.substr(0, 9) + " ahead\n"};
             }}};
}

// --- Terminal output ---------------------------------------------------------

// A commit message as an attacker writes it: OSC 52 (the clipboard) and OSC 0
// (the window title), CSI sequences, a lone CR that returns over what was
// printed, BS, BEL, DEL, C1 controls as a raw byte and as characters (NEL,
// CSI), a bidi override, an isolate and the three directional marks; next to
// them a backslash and a CR LF line break, which stay.
const std::string k_hostile_message =
    "\x1b]52;c;aGVsbG8=\x07\x1b]0;x\x07"
    "Fix typo \x1b[31mred\x1b[0m\x1b[2K\rover\x08\x07\x7f \x9b \xc2\x9b \xc2\x85 "
    "\xe2\x80\xae"
    "evil\xe2\x80\xac \xe2\x81\xa6i\xe2\x81\xa9 \xe2\x80\x8e\xe2\x80\x8f\xd8\x9c \\u{1b}\r\n"
    "second line\n\nbody \x1b]0;y\x07\n";

// Its title as stored, but for the raw 0x9B, which the title rule turns into
// U+FFFD.
const std::string k_hostile_title_as_stored =
    "\x1b]52;c;aGVsbG8=\x07\x1b]0;x\x07"
    "Fix typo \x1b[31mred\x1b[0m\x1b[2K\rover\x08\x07\x7f \xef\xbf\xbd \xc2\x9b \xc2\x85 "
    "\xe2\x80\xae"
    "evil\xe2\x80\xac \xe2\x81\xa6i\xe2\x81\xa9 \xe2\x80\x8e\xe2\x80\x8f\xd8\x9c \\u{1b}\r\n"
    "second line";

// The same title as a terminal gets it.
const std::string k_hostile_title_on_terminal =
    R"(\u{1b}]52;c;aGVsbG8=\u{7}\u{1b}]0;x\u{7})"
    R"(Fix typo \u{1b}[31mred\u{1b}[0m\u{1b}[2K\u{d}over\u{8}\u{7}\u{7f} )"
    "\xef\xbf\xbd"
    R"( \u{9b} \u{85} \u{202e}evil\u{202c} \u{2066}i\u{2069} )"
    R"(\u{200e}\u{200f}\u{61c} \u{1b})"
    "\r\n"
    "second line";

constexpr std::string_view k_bright_yellow = "\x1b[93m";
constexpr std::string_view k_yellow = "\x1b[33m";
constexpr std::string_view k_red = "\x1b[31m";
constexpr std::string_view k_reset = "\x1b[0m";

// A pushed base and, on top of it, one commit with the hostile message;
// returns that commit's id. The object is written as it is: git's own
// commands would turn the raw 0x9B into U+009B.
std::string hostile_title_repo(test_support::GitRepo& repo)
{
    const std::string base = repo.commit("base");
    repo.git({"update-ref", "refs/remotes/origin/main", base});
    const std::string tree = repo.rev(base + "^{tree}");
    const std::string person = "A U Thor <author@example.com> 1700000000 +0000\n";
    std::string hostile = repo.git({"hash-object", "-t", "commit", "-w", "--stdin"},
                                   "tree " + tree + "\nparent " + base + "\nauthor " + person +
                                       "committer " + person + "\n" + k_hostile_message);
    hostile.pop_back(); // the line feed after the id
    repo.git({"update-ref", "refs/heads/main", hostile});
    return hostile;
}

// Names and a packed line with control characters, as damaged references
// show them in warnings.
const std::string k_hostile_ref_name = "refs/remotes/origin/x\xe2\x80\xae\xc2\x9b\x9b\xff";
const std::string k_hostile_packed_line =
    "garbage \x1b]0;x\x07 \x9b \xc2\x9b \xe2\x80\xae \xe2\x80\x8f \xff";

// A Git directory name with control characters.
const std::string k_hostile_dir = "g\x1b]0;x\x07\xe2\x80\xae\x9b";

std::string resolve_warning(std::string_view text)
{
    return "failed to resolve remote branch reference: " + std::string(text);
}

std::string styled(std::string_view colour, std::string_view text)
{
    return std::string(colour) + std::string(text) + std::string(k_reset);
}

// Runs the tool in `cwd` again with its output on a pipe, where every byte
// stays as it is, whatever the colour variables say.
void expect_on_pipe(const fs::path& cwd, const test_support::Environment& env,
                    const std::string& expected_out, int expected_status)
{
    test_support::RunOptions options;
    options.env = test_support::base_env(env);
    options.cwd = cwd;
    options.timeout = liveness_bound();
    const test_support::RunResult result = test_support::run(options);
    SCOPED_TRACE("on a pipe");
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, expected_out);
    EXPECT_EQ(result.status, expected_status);
}

std::vector<HostileCase> terminal_cases()
{
    // The title on a terminal; afterwards on a pipe, with and without
    // forced colour.
    const auto title_row = [](std::string name, test_support::Environment env, bool colour) {
        return HostileCase{
            name, [env, colour](const fs::path& root) {
                test_support::GitRepo repo(root / "repo");
                const std::string id = hostile_title_repo(repo).substr(0, 9);
                const std::string shown_id = colour ? styled(k_bright_yellow, id) : id;
                const fs::path cwd = repo.path();
                return Scene{.cwd = cwd,
                             .env = env,
                             .out = test_support::Stream::Terminal,
                             .expected_out = shown_id + " " + k_hostile_title_on_terminal + "\n",
                             .after = [cwd, id] {
                                 expect_on_pipe(cwd, {},
                                                id + " " + k_hostile_title_as_stored + "\n", 0);
                                 expect_on_pipe(cwd, {{"CLICOLOR_FORCE", "1"}},
                                                styled(k_bright_yellow, id) + " " +
                                                    k_hostile_title_as_stored + "\n",
                                                0);
                             }};
            }};
    };
    // Both damaged references next to a good one: one warning each, then
    // the listing.
    const auto reference_row = [](std::string name, test_support::Stream out,
                                  std::function<std::string(const std::string& id)> expected) {
        return HostileCase{
            name, [out, expected](const fs::path& root) {
                test_support::GitRepo repo(root / "repo");
                const std::string base = repo.commit("base");
                repo.git({"update-ref", "refs/remotes/origin/main", base});
                const std::string ahead = repo.commit("ahead");
                test_support::write_file(repo.git_dir() / k_hostile_ref_name, "rubbish\n");
                test_support::write_file(repo.git_dir() / "packed-refs",
                                         "# pack-refs with: peeled fully-peeled sorted \n" +
                                             k_hostile_packed_line + "\n");
                return Scene{
                    .cwd = repo.path(), .out = out, .expected_out = expected(ahead.substr(0, 9))};
            }};
    };
    return {
        title_row("TitleOnATerminalShowsItsControlsAsEscapes", {}, true),
        // The colour variables decide the colour only: without colour, the
        // title is still rendered for the terminal.
        title_row("TitleOnATerminalWithoutColourShowsItsControlsAsEscapes", {{"NO_COLOR", "1"}},
                  false),
        // The quoted form escapes C0 and C1 controls; on a terminal the bidi
        // override and the stray bytes follow, and so does the name that a
        // warning shows unquoted.
        reference_row(
            "ReferenceWarningsOnATerminalShowTheirControlsAsEscapes",
            test_support::Stream::Terminal,
            [](const std::string& id) {
                return styled(k_yellow,
                              resolve_warning(
                                  R"(Invalid reference in line 2: "garbage )"
                                  R"(\u{1b}]0;x\u{7} \x9b \u{9b} \u{202e} \u{200f} \xff")")) +
                       "\n" +
                       styled(k_yellow,
                              resolve_warning(R"(The reference at "refs/remotes/origin/x\u{202e})"
                                              R"(\u{9b}\x9b\xff" could not be instantiated)")) +
                       "\n" + styled(k_bright_yellow, id) + " ahead\n";
            }),
        reference_row("ReferenceWarningsOnAPipeKeepTheirBytesButTheQuotedForm",
                      test_support::Stream::Pipe,
                      [](const std::string& id) {
                          return resolve_warning(R"(Invalid reference in line 2: "garbage )"
                                                 R"(\u{1b}]0;x\u{7} \x9b \u{9b} )"
                                                 "\xe2\x80\xae \xe2\x80\x8f \xff\"") +
                                 "\n" +
                                 resolve_warning("The reference at \"" + k_hostile_ref_name +
                                                 "\" could not be instantiated") +
                                 "\n" + id + " ahead\n";
                      }),
        // A `.git` link to a Git directory with control characters in its
        // name, whose `commondir` is too large to read: the error names the
        // path. Afterwards on a pipe, where it keeps its bytes.
        {"ErrorOnATerminalShowsThePathsControlsAsEscapes",
         [](const fs::path& root) {
             test_support::GitRepo repo(root / "repo");
             repo.commit("base");
             fs::rename(repo.git_dir(), repo.path() / k_hostile_dir);
             test_support::write_file(repo.path() / ".git", "gitdir: " + k_hostile_dir + "\n");
             test_support::write_file(repo.path() / k_hostile_dir / "commondir",
                                      std::string(70000, 'a'));
             const auto error = [&repo](std::string_view shown_dir) {
                 return "Refusing to open files larger than 65536 bytes, '" +
                        fs::canonical(repo.path()).string() + "/" + std::string(shown_dir) +
                        "/commondir' was 70000 bytes large";
             };
             const fs::path cwd = repo.path();
             return Scene{.cwd = cwd,
                          .out = test_support::Stream::Terminal,
                          .expected_out =
                              styled(k_red, error(R"(g\u{1b}]0;x\u{7}\u{202e}\x9b)")) + "\n",
                          .expected_status = 1,
                          .after = [cwd, on_pipe = error(k_hostile_dir) + "\n"] {
                              expect_on_pipe(cwd, {}, on_pipe, 1);
                          }};
         }},
    };
}

// --- Configuration -----------------------------------------------------------

// A repository at `path` with one commit behind origin/main and one ahead;
// `config` is appended to the configuration git wrote. The scene runs in it
// and expects the one commit ahead.
Scene ahead_of_origin(const fs::path& path, const std::string& config,
                      const std::string& branch = "main")
{
    test_support::GitRepo repo(path);
    if (branch != "main") repo.git({"checkout", "-q", "-b", branch});
    const std::string base = repo.commit("base");
    repo.git({"update-ref", "refs/remotes/origin/main", base});
    const std::string ahead = repo.commit("ahead");
    const fs::path config_file = repo.git_dir() / "config";
    test_support::write_file(config_file, test_support::read_file(config_file) + config);
    return Scene{.cwd = repo.path(), .expected_out = ahead.substr(0, 9) + " ahead\n"};
}

// Gives the Git directory to another user, so that it opens at reduced
// trust; only root can.
void give_away(Scene& scene, const fs::path& git_dir)
{
    constexpr uid_t k_other = 65534;
    if (::geteuid() != 0 || ::lchown(git_dir.c_str(), k_other, k_other) != 0)
        scene.skip_reason = "needs root to give the repository to another user";
}

std::string many(const std::string& line, int count)
{
    std::string text;
    text.reserve(line.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) text += line;
    return text;
}

std::vector<HostileCase> configuration_cases()
{
    return {
        // 196 KB: one section name of 64 KiB, then 65,536 one-letter
        // variables in it. A key copied whole per variable needs GBs.
        {"KeyCopyConfiguration",
         [](const fs::path& root) {
             return ahead_of_origin(root / "repo", "[" + std::string(64 * 1024, 's') + "]\n" +
                                                       many("a\n", 64 * 1024));
         }},
        // A backtracking glob takes time like the text length to the power
        // of the stars once the text holds a '/'; the branch name is the text.
        {"GlobBomb",
         [](const fs::path& root) {
             return ahead_of_origin(root / "repo",
                                    "[includeIf \"onbranch:*a*a*a*a*a*a*a*b\"]\n\tpath = x\n",
                                    std::string(50, 'a') + "/" + std::string(50, 'a'));
         }},
        // Every "hasconfig:remote.*.url:" condition against every remote
        // URL: 20,000 conditions x 100,000 URLs.
        {"RemoteUrlConditionsTimesRemotes",
         [](const fs::path& root) {
             return ahead_of_origin(
                 root / "repo",
                 many("[includeIf \"hasconfig:remote.*.url:https://example.com/*/x\"]\n"
                      "\tpath = x\n",
                      20000) +
                     "[remote \"origin\"]\n" + many("\turl = u\n", 100000));
         }},
        // A foreign repository's own configuration includes a FIFO, plainly
        // and on a condition that holds: opened, it would block forever.
        {"ForeignRepositoryIncludesAFifo",
         [](const fs::path& root) {
             const fs::path fifo = root / "fifo";
             if (::mkfifo(fifo.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
             Scene scene = ahead_of_origin(
                 root / "repo", "[include]\n\tpath = " + fifo.string() +
                                    "\n[includeIf \"onbranch:main\"]\n\tpath = " + fifo.string() +
                                    "\n");
             give_away(scene, root / "repo/.git");
             return scene;
         }},
        // ... or the terminal, which would read what the user types.
        {"ForeignRepositoryIncludesTheTerminal",
         [](const fs::path& root) {
             Scene scene = ahead_of_origin(root / "repo", "[include]\n\tpath = /dev/tty\n");
             give_away(scene, root / "repo/.git");
             return scene;
         }},
    };
}

// --- Special files and the git child -----------------------------------------

// What is put in place of a file the tool reads.
enum class Special {
    Fifo,    // no writer ever comes: a blocking open or read waits forever
    TtyLink, // a link to /dev/tty: a read waits for the user's keystrokes
    ZeroLink // a link to /dev/zero: a read never ends
};

void put_special(const fs::path& path, Special kind)
{
    fs::remove(path);
    fs::create_directories(path.parent_path());
    switch (kind) {
    case Special::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        return;
    case Special::TtyLink:
        fs::create_symlink("/dev/tty", path);
        return;
    case Special::ZeroLink:
        fs::create_symlink("/dev/zero", path);
        return;
    }
}

// A repository with one commit on the remote and one, "ahead", that is not.
struct AheadRepo {
    test_support::GitRepo repo;
    std::string head;

    explicit AheadRepo(const fs::path& path) : repo(path)
    {
        const std::string base = repo.commit("base");
        repo.git({"update-ref", "refs/remotes/origin/main", base});
        head = repo.commit("ahead");
    }

    fs::path git_dir() const { return repo.path() / ".git"; }
    fs::path loose_object(const std::string& id) const
    {
        return git_dir() / "objects" / id.substr(0, 2) / id.substr(2);
    }
};

// The listing of AheadRepo, as it reaches a pipe or a terminal.
std::string ahead_listing(const std::string& head, test_support::Stream out)
{
    const std::string id = head.substr(0, 9);
    if (out == test_support::Stream::Terminal) return "\x1b[93m" + id + "\x1b[0m ahead\n";
    return id + " ahead\n";
}

// An error line as it reaches a pipe or a terminal.
std::string error_line(const std::string& message, test_support::Stream out)
{
    if (out == test_support::Stream::Terminal) return "\x1b[31m" + message + "\x1b[0m\n";
    return message + "\n";
}

// One file kind the tool reads, replaced by something that is no regular
// file. The run must end as a failed read of that file ends it: `failure` is
// the error line, or empty when the read failure is passed over and the
// repository is listed; `warning` a warning line before the listing.
struct SpecialFileRow {
    std::string name;
    Special kind;
    // Prepares the repository as the file needs, and names the file.
    std::function<fs::path(AheadRepo&)> place;
    std::string failure = {};
    std::string warning = {};
};

std::vector<SpecialFileRow> special_file_rows()
{
    const auto in_git_dir = [](const std::string& relative) {
        return [relative](AheadRepo& r) { return r.git_dir() / relative; };
    };
    const auto included = [](AheadRepo& r) {
        r.repo.git({"config", "include.path", "included"});
        return r.git_dir() / "included";
    };
    const auto worktree_config = [](AheadRepo& r) {
        r.repo.git({"config", "core.repositoryformatversion", "1"});
        r.repo.git({"config", "extensions.worktreeConfig", "true"});
        return r.git_dir() / "config.worktree";
    };
    const auto branch_ref = in_git_dir("refs/heads/main");
    // refs/remotes/origin/HEAD names a reference that is no regular file: the
    // listing of refs/remotes/ passes it over, but peeling reads it.
    const auto symref_target = [](AheadRepo& r) {
        test_support::write_file(r.git_dir() / "refs/remotes/origin/HEAD",
                                 "ref: refs/remotes/origin/special\n");
        return r.git_dir() / "refs/remotes/origin/special";
    };
    const auto commit_graph_layer = [](AheadRepo& r) {
        r.repo.git({"commit-graph", "write", "--reachable", "--split"});
        const fs::path chain = r.git_dir() / "objects/info/commit-graphs";
        for (const auto& entry : fs::directory_iterator(chain))
            if (entry.path().extension() == ".graph") return entry.path();
        ADD_FAILURE() << "git wrote no commit-graph layer";
        return fs::path();
    };
    const auto pack_index = [](AheadRepo& r) {
        r.repo.git({"repack", "-a", "-d", "-q"});
        for (const auto& entry : fs::directory_iterator(r.git_dir() / "objects/pack"))
            if (entry.path().extension() == ".idx") return entry.path();
        ADD_FAILURE() << "git wrote no pack index";
        return fs::path();
    };
    const auto head_object = [](AheadRepo& r) { return r.loose_object(r.head); };

    const std::string config_failure = "Failed to load the git configuration";
    const std::string object_failure =
        "An error occurred when trying to resolve an object a reference points to";
    const std::string invalid = "Invalid argument (os error 22)";
    const std::string unfollowed = "Could not follow a single level of a symbolic reference";
    using enum Special;
    return {
        {"Commondir", Fifo, in_git_dir("commondir"), invalid},
        {"Config", Fifo, in_git_dir("config"), config_failure},
        {"IncludedFile", Fifo, included, config_failure},
        {"WorktreeConfig", Fifo, worktree_config, config_failure},
        {"PackedRefs", Fifo, in_git_dir("packed-refs"), "The buffer could not be opened or read"},
        {"BranchRef", Fifo, branch_ref, unfollowed},
        {"SymbolicRefTarget", Fifo, symref_target, "",
         "failed to peel remote branch reference: " + unfollowed},
        {"Alternates", Fifo, in_git_dir("objects/info/alternates")},
        {"Shallow", Fifo, in_git_dir("shallow"), "Could not open shallow file for reading"},
        {"CommitGraph", Fifo, in_git_dir("objects/info/commit-graph")},
        {"CommitGraphChain", Fifo, in_git_dir("objects/info/commit-graphs/commit-graph-chain")},
        {"CommitGraphLayer", Fifo, commit_graph_layer},
        {"PackIndex", Fifo, pack_index, object_failure},
        {"LooseObject", Fifo, head_object, object_failure},
        {"TtyCommondir", TtyLink, in_git_dir("commondir"), invalid},
        {"TtyConfig", TtyLink, in_git_dir("config"), config_failure},
        {"TtyBranchRef", TtyLink, branch_ref, unfollowed},
        {"TtyAlternates", TtyLink, in_git_dir("objects/info/alternates")},
        {"TtyShallow", TtyLink, in_git_dir("shallow"), "Could not open shallow file for reading"},
        {"ZeroLooseObject", ZeroLink, head_object, object_failure},
    };
}

HostileCase special_file_case(SpecialFileRow row)
{
    return {"SpecialFile" + row.name, [row](const fs::path& root) {
                AheadRepo r(root / "repo");
                put_special(row.place(r), row.kind);
                // A link to /dev/tty reaches a terminal only where there is
                // one to reach.
                const test_support::Stream out = row.kind == Special::TtyLink
                                                     ? test_support::Stream::Terminal
                                                     : test_support::Stream::Pipe;
                Scene scene{
                    .cwd = r.repo.path(), .out = out, .expected_out = "", .expected_status = 0};
                if (!row.warning.empty()) scene.expected_out = row.warning + "\n";
                if (row.failure.empty()) {
                    scene.expected_out += ahead_listing(r.head, out);
                } else {
                    scene.expected_out = error_line(row.failure, out);
                    scene.expected_status = 1;
                }
                return scene;
            }};
}

// HEAD is read while the search tests a directory, before any repository is
// found: a directory whose `.git/HEAD` is no regular file holds no
// repository, and the search goes on to the one above.
HostileCase special_head_case(const std::string& name, Special kind)
{
    return {name, [kind](const fs::path& root) {
                AheadRepo outer(root / "repo");
                const fs::path inner = outer.repo.path() / "inner";
                fs::create_directories(inner / ".git/objects");
                fs::create_directories(inner / ".git/refs");
                put_special(inner / ".git/HEAD", kind);
                const test_support::Stream out = kind == Special::TtyLink
                                                     ? test_support::Stream::Terminal
                                                     : test_support::Stream::Pipe;
                return Scene{
                    .cwd = inner, .out = out, .expected_out = ahead_listing(outer.head, out)};
            }};
}

// The installation's file is asked of `git` as soon as a repository is found.
// When the open fails before that answer is needed, the child must still be
// waited for: the fake `git` here writes its marker only after a second, so
// the marker is there when the tool has exited only if the tool waited.
HostileCase unreaped_child_case()
{
    return {"GitChildWaitedForWhenTheOpenFails", [](const fs::path& root) {
                AheadRepo r(root / "repo");
                fs::create_directories(r.git_dir() / "commondir");
                const fs::path bin = root / "bin";
                const fs::path marker = root / "git-finished";
                test_support::write_file(bin / "git",
                                         "#!/bin/sh\nsleep 1\n: > '" + marker.string() + "'\n");
                fs::permissions(bin / "git", fs::perms::owner_all);
                return Scene{
                    .cwd = r.repo.path(),
                    .env = {{"PATH", bin.string() + ":" + test_support::base_env().at("PATH")},
                            {"GIT_CONFIG_NOSYSTEM", "0"}},
                    .expected_out = "Is a directory (os error 21)\n",
                    .expected_status = 1,
                    .after = [marker] { EXPECT_TRUE(fs::exists(marker)); }};
            }};
}

// Every entry is checked against those before it; a list of tens of
// thousands must not cost a scan of the list per entry.
HostileCase many_alternates_case()
{
    return {"TwentyThousandAlternates", [](const fs::path& root) {
                constexpr int k_alternates = 20000;
                AheadRepo r(root / "repo");
                const fs::path stores = root / "stores";
                std::string list;
                for (int i = 0; i < k_alternates; ++i) {
                    const fs::path store = stores / std::to_string(i);
                    fs::create_directories(store);
                    list += store.string() + "\n";
                }
                test_support::write_file(r.git_dir() / "objects/info/alternates", list);
                return Scene{.cwd = r.repo.path(),
                             .expected_out = ahead_listing(r.head, test_support::Stream::Pipe)};
            }};
}

// --- The git child ------------------------------------------------------------

// Whether the process `pid` has ended: gone, or a zombie nobody reaps yet.
bool has_ended(const std::string& pid)
{
    const std::string stat = test_support::read_file("/proc/" + pid + "/stat");
    const auto state = stat.rfind(") ");
    return stat.empty() || state == std::string::npos || stat[state + 2] == 'Z';
}

// The process whose id a fake `git` wrote to `pid_file` has ended, within a
// little while of the run's end (its end is the kernel's doing, at the
// latest a moment after the deadline).
void expect_ended(const fs::path& pid_file)
{
    std::string pid = test_support::read_file(pid_file);
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    ASSERT_FALSE(pid.empty());
    for (int tries = 0; tries < 300 && !has_ended(pid); ++tries) ::usleep(10'000);
    EXPECT_TRUE(has_ended(pid)) << "process " << pid << " still runs";
}

// A fake `git` on PATH running `script` (after its shell line), with the
// system's configuration asked for so that it is started.
Scene fake_git_scene(const fs::path& root, const std::string& script, std::string expected_out,
                     int expected_status)
{
    AheadRepo r(root / "repo");
    const fs::path bin = root / "bin";
    test_support::write_file(bin / "git", "#!/bin/sh\n" + script);
    fs::permissions(bin / "git", fs::perms::owner_all);
    if (expected_out.empty()) expected_out = ahead_listing(r.head, test_support::Stream::Pipe);
    return Scene{.cwd = r.repo.path(),
                 .env = {{"PATH", bin.string() + ":" + test_support::base_env().at("PATH")},
                         {"GIT_CONFIG_NOSYSTEM", "0"}},
                 .expected_out = std::move(expected_out),
                 .expected_status = expected_status};
}

std::string deadline_error(const fs::path& root)
{
    return "the installed git did not answer within 5 s: " + (root / "bin/git").string() + "\n";
}

std::vector<HostileCase> git_child_cases()
{
    return {
        // The child is past the deadline when the run ends, and must not
        // outlive it.
        {"GitChildThatNeverExits",
         [](const fs::path& root) {
             const fs::path pid_file = root / "git-pid";
             Scene scene =
                 fake_git_scene(root, "echo $$ > '" + pid_file.string() + "'\nexec sleep 1000\n",
                                deadline_error(root), 1);
             scene.after = [pid_file] { expect_ended(pid_file); };
             return scene;
         }},
        {"GitChildThatNeverStopsWriting",
         [](const fs::path& root) {
             const fs::path pid_file = root / "git-pid";
             Scene scene = fake_git_scene(root, "echo $$ > '" + pid_file.string() + "'\nexec yes\n",
                                          deadline_error(root), 1);
             scene.after = [pid_file] { expect_ended(pid_file); };
             return scene;
         }},
        // The child exits at once, but a process it started holds its
        // output open: the run goes on without waiting for that end of
        // file. The leftover process is the fake git's, so the row ends it.
        {"GitChildLeavesAProcessHoldingItsOutput",
         [](const fs::path& root) {
             const fs::path pid_file = root / "leftover-pid";
             Scene scene = fake_git_scene(
                 root, "sleep 1000 &\necho $! > '" + pid_file.string() + "'\n", "", 0);
             scene.after = [pid_file] {
                 const std::string pid = test_support::read_file(pid_file);
                 if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
             };
             return scene;
         }},
        // The real git, blocked on a FIFO that the user's own configuration
        // includes. This process refuses the FIFO itself, and reports that
        // once the child's deadline has passed.
        {"GitChildBlockedOnAFifoTheUsersConfigurationIncludes",
         [](const fs::path& root) {
             AheadRepo r(root / "repo");
             const fs::path home = root / "home";
             fs::create_directories(home);
             EXPECT_EQ(::mkfifo((home / "fifo").c_str(), 0600), 0);
             test_support::write_file(home / ".gitconfig",
                                      "[include]\n\tpath = " + (home / "fifo").string() + "\n");
             return Scene{.cwd = r.repo.path(),
                          .env = {{"HOME", home.string()}, {"GIT_CONFIG_NOSYSTEM", "0"}},
                          .expected_out = "Failed to load the git configuration\n",
                          .expected_status = 1};
         }},
    };
}

std::vector<HostileCase> special_file_cases()
{
    std::vector<HostileCase> cases = {
        special_head_case("SpecialFileHead", Special::Fifo),
        special_head_case("SpecialFileTtyHead", Special::TtyLink),
        unreaped_child_case(),
        many_alternates_case(),
    };
    for (auto& row : special_file_rows()) cases.push_back(special_file_case(std::move(row)));
    return cases;
}

// --- References and the listing ----------------------------------------------

// Standard output compared as it comes with the expected bytes, given as runs
// of repeated text, so that a listing of a gigabyte is checked byte for byte
// without being held.
class StreamedOutput {
public:
    struct Run {
        std::string text; // not empty
        std::uint64_t times = 1;
    };

    explicit StreamedOutput(std::vector<Run> runs)
    {
        // Each run is compared against its text repeated to at least this
        // many bytes, so that long runs are compared a block at a time.
        constexpr std::size_t k_block = 1 << 16;
        for (Run& run : runs) {
            std::string block;
            while (block.size() < k_block) block += run.text;
            m_runs.push_back({run.text.size() * run.times, std::move(block)});
        }
    }

    void take(std::string_view chunk)
    {
        while (!chunk.empty() && m_mismatch.empty()) {
            if (m_run == m_runs.size()) {
                m_mismatch = "more output than expected at byte " + std::to_string(m_seen);
                return;
            }
            const Expected& run = m_runs[m_run];
            const std::size_t at = static_cast<std::size_t>(m_offset % run.block.size());
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(
                {chunk.size(), run.size - m_offset, run.block.size() - at}));
            if (chunk.substr(0, size) != std::string_view(run.block).substr(at, size)) {
                m_mismatch = "output differs within bytes " + std::to_string(m_seen) + " to " +
                             std::to_string(m_seen + size);
                return;
            }
            chunk.remove_prefix(size);
            m_seen += size;
            m_offset += size;
            if (m_offset == run.size) {
                ++m_run;
                m_offset = 0;
            }
        }
    }

    // Empty when the output was exactly the expected bytes.
    std::string mismatch() const
    {
        if (!m_mismatch.empty() || m_run == m_runs.size()) return m_mismatch;
        return "output ended early, at byte " + std::to_string(m_seen);
    }

private:
    struct Expected {
        std::uint64_t size; // bytes of the run
        std::string block;  // its text repeated
    };
    std::vector<Expected> m_runs;
    std::size_t m_run = 0;
    std::uint64_t m_offset = 0; // within the current run
    std::uint64_t m_seen = 0;
    std::string m_mismatch;
};

// A repository with one commit pushed and one ahead, the remote-tracking
// branch loose, for rows that then write a packed-references file.
struct PushedRepository {
    fs::path path;
    std::string listing; // the line of the commit ahead
};

PushedRepository pushed_repository(const fs::path& root)
{
    test_support::GitRepo repo(root / "repo");
    repo.git({"update-ref", "refs/remotes/origin/main", repo.commit("base")});
    const std::string ahead = repo.commit("ahead");
    return {repo.path(), ahead.substr(0, 9) + " ahead\n"};
}

// The warnings about the damaged packed-references lines `first`..`first` + 99
// (all "damaged"), then the one that counts the `unlisted` others.
std::string damaged_line_warnings(int first, std::uint64_t unlisted)
{
    const std::string resolve = "failed to resolve remote branch reference: ";
    std::string out;
    for (int number = first; number < first + 100; ++number)
        out += resolve + "Invalid reference in line " + std::to_string(number) + ": \"damaged\"\n";
    return out + resolve + std::to_string(unlisted) +
           " more invalid lines in \".git/packed-refs\" were not shown\n";
}

// Commits whose one-line messages are `message_mib` MiB each, stored as
// deltas of a few hundred bytes: each copies the message of the pushed
// commit, a MiB of "x", over and over. Each would fit the memory bound
// alone; all of them held together would not.
// `filler` is the byte the messages repeat; 0xFF, which is no UTF-8, is
// printed as U+FFFD.
Scene huge_titles_scene(const fs::path& root, int commits, std::uint32_t message_mib,
                        test_support::Stream out = test_support::Stream::Pipe, char filler = 'x')
{
    constexpr std::uint32_t k_mib = 1 << 20;
    test_support::GitRepo repo(root / "repo");
    const auto id_of = [](int i) {
        return test_support::make_id(static_cast<std::uint8_t>(0xa0 + i), 1);
    };
    const auto header = [&](int i) {
        std::string text = "tree " + test_support::make_id(0x7e).hex() + "\n";
        if (i > 0) text += "parent " + id_of(i - 1).hex() + "\n";
        return text + "author A U Thor <author@example.com> 1700000000 +0000\n"
                      "committer A U Thor <author@example.com> 1700000000 +0000\n\n";
    };
    const std::string prefix = "Huge ";
    const std::string suffix = " title\n";

    // Commit 0, the remote-tracking tip, is the base of every delta.
    const std::string base = header(0) + std::string(k_mib, filler) + "\n";
    std::vector<test_support::Entry> entries{test_support::plain(id_of(0), 1, base)};
    for (int i = 1; i <= commits; ++i) {
        const std::string text = header(i) + prefix;
        std::vector<std::string> ops;
        for (std::size_t at = 0; at < text.size(); at += 127)
            ops.push_back(test_support::insert_op(std::string_view(text).substr(at, 127)));
        for (std::uint32_t copied = 0; copied < message_mib; ++copied)
            ops.push_back(
                test_support::copy_op(static_cast<std::uint32_t>(header(0).size()), k_mib));
        ops.push_back(test_support::insert_op(suffix));
        const std::uint64_t size = text.size() + std::uint64_t{message_mib} * k_mib + suffix.size();
        entries.push_back(
            test_support::ofs_delta(id_of(i), 0, test_support::make_delta(base.size(), size, ops)));
    }
    test_support::install_pack(repo.git_dir() / "objects", "pack-huge",
                               test_support::make_pack(entries));
    test_support::write_file(repo.git_dir() / "refs/heads/main", id_of(commits).hex() + "\n");
    test_support::write_file(repo.git_dir() / "refs/remotes/origin/main", id_of(0).hex() + "\n");

    std::vector<StreamedOutput::Run> runs;
    for (int i = commits; i >= 1; --i) {
        const std::string id = id_of(i).hex(9);
        runs.push_back({(out == test_support::Stream::Terminal ? "\x1b[93m" + id + "\x1b[0m" : id) +
                        " " + prefix});
        runs.push_back({filler == '\xff' ? "\xef\xbf\xbd" : std::string(1, filler),
                        std::uint64_t{message_mib} * k_mib});
        runs.push_back({suffix});
    }
    auto output = std::make_shared<StreamedOutput>(std::move(runs));
    return Scene{.cwd = repo.path(),
                 .out = out,
                 .expected_out = "",
                 .expected_status = 0,
                 .after = [output] { EXPECT_EQ(output->mismatch(), ""); },
                 .out_sink = [output](std::string_view chunk) { output->take(chunk); }};
}

std::vector<HostileCase> reference_cases()
{
    return {
        // Only the first hundred damaged lines are shown; memory does not
        // grow with the others, which are counted.
        {"PackedRefsOfAMillionDamagedLines",
         [](const fs::path& root) {
             const PushedRepository repo = pushed_repository(root);
             std::string damage;
             for (int i = 0; i < 1'000'000; ++i) damage += "damaged\n";
             test_support::write_file(repo.path / ".git/packed-refs", damage);
             return Scene{.cwd = repo.path,
                          .expected_out = damaged_line_warnings(1, 999'900) + repo.listing};
         }},
        // 256 MiB that take no disk space: a hole of zeros after a hundred
        // damaged lines, itself one more damaged line. The file is mapped,
        // never copied, and the hole's line is counted, never quoted.
        {"SparsePackedRefs",
         [](const fs::path& root) {
             const PushedRepository repo = pushed_repository(root);
             const fs::path packed = repo.path / ".git/packed-refs";
             std::string damage;
             for (int i = 0; i < 100; ++i) damage += "damaged\n";
             test_support::write_file(packed, damage);
             fs::resize_file(packed, std::uint64_t{256} << 20);
             return Scene{.cwd = repo.path,
                          .expected_out = damaged_line_warnings(1, 1) + repo.listing};
         }},
        // Nothing but a hole: one damaged line of 256 MiB of zeros, shown
        // cut after its first 256 bytes.
        {"SparsePackedRefsOfZerosOnly",
         [](const fs::path& root) {
             const PushedRepository repo = pushed_repository(root);
             const fs::path packed = repo.path / ".git/packed-refs";
             test_support::write_file(packed, "");
             fs::resize_file(packed, std::uint64_t{256} << 20);
             std::string zeros;
             for (int i = 0; i < 256; ++i) zeros += "\\u{0}";
             return Scene{.cwd = repo.path,
                          .expected_out = "failed to resolve remote branch reference: Invalid "
                                          "reference in line 1: \"" +
                                          zeros + "\u2026\"\n" + repo.listing};
         }},
        // The same hole inside the range of the remote-tracking branches of
        // a file that promises sorted names, which is searched in place.
        {"SparseSortedPackedRefs",
         [](const fs::path& root) {
             const PushedRepository repo = pushed_repository(root);
             const fs::path packed = repo.path / ".git/packed-refs";
             const std::string base =
                 test_support::git_in(repo.path, {"rev-parse", "HEAD^"}).substr(0, 40);
             std::string text = "# pack-refs with: peeled fully-peeled sorted \n" + base +
                                " refs/remotes/origin/a\n";
             for (int i = 0; i < 100; ++i) text += "damaged\n";
             test_support::write_file(packed, text);
             fs::resize_file(packed, std::uint64_t{256} << 20);
             std::ofstream(packed, std::ios::app) << "\n" << base << " refs/remotes/origin/z\n";
             return Scene{.cwd = repo.path,
                          .expected_out = damaged_line_warnings(3, 1) + repo.listing};
         }},
        // `refs/remotes` linked to a tree outside: a link to /usr or / would
        // make the walk read every file there. The tree holds a reference
        // to the commit ahead, which would hide it if the link were
        // followed; the packed branch still counts.
        {"RemoteTrackingDirectoryLinkedOutOfTheRepository",
         [](const fs::path& root) {
             test_support::GitRepo repo(root / "repo");
             repo.git({"update-ref", "refs/remotes/origin/main", repo.commit("base")});
             const std::string ahead = repo.commit("ahead");
             repo.git({"pack-refs", "--all"});
             const fs::path outside = root / "outside";
             test_support::write_file(outside / "origin/ahead", ahead + "\n");
             fs::remove_all(repo.git_dir() / "refs/remotes");
             fs::create_directory_symlink(outside, repo.git_dir() / "refs/remotes");
             return Scene{.cwd = repo.path(),
                          .expected_out = "failed to resolve remote branch reference: The "
                                          "symbolic link at \"refs/remotes\" leads out of the "
                                          "repository and was not followed\n" +
                                          ahead.substr(0, 9) + " ahead\n"};
         }},
        // Titles of 120 MiB, nine of them: more than the memory bound
        // together, so each is printed and dropped before the next is read.
        {"TitlesOfHugeMessages",
         [](const fs::path& root) { return huge_titles_scene(root, 9, 120); }},
        // One title of 128 MiB in 500 MiB of address space (`ulimit -v
        // 512000`): the object is held once, and its line is written from
        // it in pieces, also as rendered for a terminal.
        {"TitleOf128MiBInAFixedAddressSpaceToAPipe",
         [](const fs::path& root) {
             Scene scene = huge_titles_scene(root, 1, 128);
             scene.address_space_limit = std::uint64_t{512000} << 10;
             return scene;
         }},
        // A title of 100 MiB of bytes that are no UTF-8, each printed as the
        // three bytes of U+FFFD: no decoded copy of it is made.
        {"IllFormedTitleOf100MiBInAFixedAddressSpace",
         [](const fs::path& root) {
             Scene scene = huge_titles_scene(root, 1, 100, test_support::Stream::Pipe, '\xff');
             scene.address_space_limit = std::uint64_t{512000} << 10;
             return scene;
         }},
        // A title of 600 MiB does not fit there: the commit is reported as
        // one that could not be read, and the run does not abort.
        {"TitleLargerThanTheAddressSpace",
         [](const fs::path& root) {
             Scene scene = huge_titles_scene(root, 1, 600);
             scene.address_space_limit = std::uint64_t{512000} << 10;
             scene.out_sink = {};
             scene.after = {};
             scene.expected_out = "the listing ended early: commit " +
                                  test_support::make_id(0xa1, 1).hex() +
                                  " could not be read: not enough memory to read the object\n";
             // The sanitizers reserve their shadow memory, and qemu-user the
             // guest's whole address space, so neither keeps the bound.
             if (VASKELO_SANITIZED_BINARY || !test_support::emulator_command().empty())
                 scene.skip_reason =
                     "a sanitized or emulated binary runs without the address space bound";
             return scene;
         }},
        {"TitleOf128MiBInAFixedAddressSpaceToATerminal",
         [](const fs::path& root) {
             Scene scene = huge_titles_scene(root, 1, 128, test_support::Stream::Terminal);
             scene.address_space_limit = std::uint64_t{512000} << 10;
             return scene;
         }},
    };
}

// --- Objects -----------------------------------------------------------------

// Deltas copy at most 2^24 - 1 bytes per instruction; these pieces stay
// below that.
constexpr std::uint64_t k_copy_piece = std::uint64_t{8} << 20;

// Copy instructions for `length` bytes of the base from `offset` on.
std::vector<std::string> copy_range(std::uint64_t offset, std::uint64_t length)
{
    std::vector<std::string> ops;
    for (std::uint64_t done = 0; done < length; done += k_copy_piece) {
        const std::uint64_t piece = std::min(k_copy_piece, length - done);
        ops.push_back(test_support::copy_op(static_cast<std::uint32_t>(offset + done),
                                            static_cast<std::uint32_t>(piece)));
    }
    return ops;
}

// Insert instructions for `text`, 127 bytes at most each.
std::vector<std::string> insert_text(std::string_view text)
{
    std::vector<std::string> ops;
    for (std::size_t at = 0; at < text.size(); at += 127)
        ops.push_back(test_support::insert_op(text.substr(at, 127)));
    return ops;
}

// A pack with an annotated tag of `target` whose message is `message_size`
// bytes of 'x', stored as a delta of a little over 1 KB on an 8 MiB tag
// with the same start: the delta repeats the base's message. The tag is
// make_id(0x7a); `object_line` replaces its first line when given.
void install_big_tag(const fs::path& objects, const std::string& target, std::uint64_t message_size,
                     const std::string& object_line = {})
{
    const std::string head = (object_line.empty() ? "object " + target + "\n" : object_line) +
                             "type commit\ntag big\ntagger T <t@example.com> 1 +0000\n\n";
    const std::string base = head + std::string(k_copy_piece - head.size(), 'x');
    std::vector<std::string> ops = {
        test_support::copy_op(0, static_cast<std::uint32_t>(head.size()))};
    for (std::uint64_t left = message_size; left > 0;) {
        const std::uint64_t piece = std::min<std::uint64_t>(left, base.size() - head.size());
        ops.push_back(test_support::copy_op(static_cast<std::uint32_t>(head.size()),
                                            static_cast<std::uint32_t>(piece)));
        left -= piece;
    }
    const std::string delta =
        test_support::make_delta(base.size(), head.size() + message_size, ops);
    test_support::install_pack(
        objects, "pack-big-tag",
        test_support::make_pack({test_support::plain(test_support::make_id(0x7b), 4, base),
                                 test_support::ofs_delta(test_support::make_id(0x7a), 0, delta)}));
}

// A packed-refs file naming `id` as refs/remotes/origin/main and, without
// peeled lines, the tag make_id(0x7a) as `count` more remote-tracking refs.
void write_tag_refs(const fs::path& git_dir, const std::string& main, int count)
{
    std::string refs =
        "# pack-refs with: peeled fully-peeled sorted \n" + main + " refs/remotes/origin/main\n";
    const std::string tag = test_support::make_id(0x7a).hex();
    for (int i = 0; i < count; ++i) {
        std::string number = std::to_string(i);
        number.insert(0, 5 - number.size(), '0');
        refs += tag + " refs/remotes/origin/tag-" + number + "\n";
    }
    test_support::write_file(git_dir / "packed-refs", refs);
}

// A history of `count` commits of `size` bytes each, newest first, in one
// pack where each commit is a small delta of the one after it (newer): the
// chain is as deep as the history is long, and the walk reads it from its
// base outwards. Returns the listing of all but the oldest, which the one
// remote-tracking ref names.
std::string install_deep_history(test_support::GitRepo& repo, int count, std::uint64_t size)
{
    const std::string empty_tree(test_support::make_id(0x01).hex());
    std::vector<lib_git::ObjectId> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(test_support::make_id(0xc0, static_cast<std::uint8_t>(i)));
    std::vector<std::string> heads;
    for (int i = 0; i < count; ++i) {
        const std::string parent =
            i + 1 < count ? "parent " + ids[static_cast<std::size_t>(i + 1)].hex() + "\n" : "";
        heads.push_back("tree " + empty_tree + "\n" + parent +
                        "author A <a@example.com> 1 +0000\ncommitter C <c@example.com> 1 +0000\n"
                        "\ncommit " +
                        std::to_string(i) + "\n\n");
    }
    const std::string body(size - heads[0].size(), 'b');
    std::vector<test_support::Entry> entries = {test_support::plain(ids[0], 1, heads[0] + body)};
    std::string listing;
    for (int i = 1; i < count; ++i) {
        const std::string& base_head = heads[static_cast<std::size_t>(i - 1)];
        const std::string& head = heads[static_cast<std::size_t>(i)];
        std::vector<std::string> ops = insert_text(head);
        for (std::string& op : copy_range(base_head.size(), body.size())) ops.push_back(op);
        entries.push_back(test_support::ofs_delta(
            ids[static_cast<std::size_t>(i)], static_cast<std::size_t>(i - 1),
            test_support::make_delta(base_head.size() + body.size(), head.size() + body.size(),
                                     ops)));
        listing +=
            ids[static_cast<std::size_t>(i - 1)].hex(9) + " commit " + std::to_string(i - 1) + "\n";
    }
    test_support::install_pack(repo.git_dir() / "objects", "pack-deep",
                               test_support::make_pack(entries));
    test_support::write_file(repo.git_dir() / "refs/heads/main", ids.front().hex() + "\n");
    test_support::write_file(repo.git_dir() / "refs/remotes/origin/main", ids.back().hex() + "\n");
    return listing;
}

std::vector<HostileCase> object_cases()
{
    return {
        // Peeling needs the two lines at the top of the tag: rebuilt whole
        // for each of 10,000 refs, it would take the 1 GiB it declares each
        // time, more than the row's address space.
        {"TagOfOneGibStoredAsASmallDeltaBehindManyRefs",
         [](const fs::path& root) {
             test_support::GitRepo repo(root / "repo");
             const std::string base = repo.commit("base");
             const std::string ahead = repo.commit("ahead");
             install_big_tag(repo.git_dir() / "objects", base, (std::uint64_t{1} << 30) - 4096);
             write_tag_refs(repo.git_dir(), base, 10000);
             return Scene{.cwd = repo.path(), .expected_out = ahead.substr(0, 9) + " ahead\n"};
         }},
        // A tag that does not start with its object line is read whole to
        // give the error it gives today; read once, not once per ref.
        {"DamagedTagOf256MibBehindManyRefs",
         [](const fs::path& root) {
             test_support::GitRepo repo(root / "repo");
             const std::string base = repo.commit("base");
             const std::string ahead = repo.commit("ahead");
             install_big_tag(repo.git_dir() / "objects", base, std::uint64_t{256} << 20,
                             "object not-an-id\n");
             constexpr int k_refs = 100;
             write_tag_refs(repo.git_dir(), base, k_refs);
             std::string warnings;
             for (int i = 0; i < k_refs; ++i)
                 warnings += "failed to peel remote branch reference: An error occurred when "
                             "trying to resolve an object a reference points to\n";
             return Scene{.cwd = repo.path(),
                          .expected_out = warnings + ahead.substr(0, 9) + " ahead\n"};
         }},
        // Every commit is needed whole and each is the base of the next one
        // the walk reads: only a cache that keeps such bases spares it
        // rebuilding the chain from its far end for each.
        {"LongChainOfLargeCommitDeltas",
         [](const fs::path& root) {
             test_support::GitRepo repo(root / "repo");
             const std::string listing = install_deep_history(repo, 100, 17u << 20);
             return Scene{.cwd = repo.path(), .expected_out = listing};
         }},
    };
}

// -----------------------------------------------------------------------------

std::vector<HostileCase> all_cases()
{
    std::vector<HostileCase> all;
    for (auto part : {baseline_cases, terminal_cases, configuration_cases, special_file_cases,
                      git_child_cases, reference_cases, object_cases}) {
        auto cases = part();
        all.insert(all.end(), cases.begin(), cases.end());
    }
    return all;
}

// Names the row in test listings, rather than dumping its bytes.
void PrintTo(const HostileCase& row, std::ostream* out)
{
    *out << row.name;
}

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsInTimeWithinMemoryWithExactOutput)
{
    test_support::TempDir root;
    const Scene scene = GetParam().prepare(root.path());
    if (!scene.skip_reason.empty()) GTEST_SKIP() << scene.skip_reason;

    test_support::RunOptions options;
    options.env = test_support::base_env(scene.env);
    options.cwd = scene.cwd;
    options.out = scene.out;
    options.timeout = liveness_bound();
    options.out_sink = scene.out_sink;
#if !VASKELO_SANITIZED_BINARY
    // AddressSanitizer reserves terabytes of address space up front, so
    // there the peak resident size is checked instead.
    options.address_space_limit = scene.address_space_limit;
#endif
    const test_support::RunResult result = test_support::run(options);

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, scene.expected_out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, scene.expected_status);
    EXPECT_LT(result.peak_rss_bytes, k_memory_bound);
    if (scene.after) scene.after();
}

INSTANTIATE_TEST_SUITE_P(Rows, Hostile, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             return info.param.name;
                         });

} // namespace
