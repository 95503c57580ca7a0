// The shipped binary, unchanged, runs sandboxed: code loaded into a real run
// can no longer open a socket, write a file or start a program at exit; the
// kernel reports no_new_privs and a seccomp filter for a run held on a full
// pipe; and a listing that reads packs, a commit-graph, packed-refs and the
// installation's file named by the `git` child is the listing git gives.
#include "child_streams.hpp"
#include "harness.hpp"
#include "kernel_layers.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A linear history of `commits` commits made by fast-import, whose first
// commit is the remote-tracking branch; titles are `title_length` long.
void make_history(test_support::GitRepo& repo, int commits, std::size_t title_length)
{
    std::ostringstream stream;
    for (int mark = 1; mark <= commits; ++mark) {
        std::string title = "change " + std::to_string(mark) + " ";
        title.resize(std::max(title.size(), title_length), 'x');
        stream << "commit refs/heads/main\nmark :" << mark << "\n"
               << "committer C <c@example.com> " << 1700000000 + mark << " +0000\n"
               << "data " << title.size() + 1 << "\n"
               << title << "\n";
        if (mark > 1) stream << "from :" << mark - 1 << "\n";
        stream << "\n";
    }
    repo.git({"fast-import", "--quiet"}, stream.str());
    repo.git({"update-ref", "refs/remotes/origin/main", "main~" + std::to_string(commits - 1)});
    repo.git({"reset", "-q", "--soft", "main"});
}

// What the program should list, from git's own log of the same history.
std::string listing_by_git(test_support::GitRepo& repo)
{
    std::istringstream lines(repo.git({"log", "--format=%H %s", "HEAD", "--not", "--remotes"}));
    std::string listing;
    for (std::string line; std::getline(lines, line);)
        listing += line.substr(0, 9) + line.substr(40) + "\n";
    return listing;
}

// A sanitized binary insists that its runtime comes first among the
// preloaded libraries.
test_support::Environment preload_env(const fs::path& probe_file)
{
    test_support::Environment env = test_support::base_env();
    env["LD_PRELOAD"] = VASKELO_TEST_SANDBOX_PROBE;
    env["VASKELO_PROBE_FILE"] = probe_file.string();
    if (VASKELO_SANITIZED_BINARY) env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    return env;
}

TEST(Sandbox, CodeLoadedIntoARunCannotConnectWriteOrExecuteAtItsEnd)
{
    if (!test_support::emulator_command().empty())
        GTEST_SKIP() << "under an emulator LD_PRELOAD would load into the emulator, and "
                        "qemu-user refuses seccomp filters";
    if (!test_support::seccomp_available()) GTEST_SKIP() << "seccomp is missing here";
    test_support::TempDir tmp;
    test_support::GitRepo repo(tmp.path() / "repo");
    make_history(repo, 3, 10);
    fs::create_directories(tmp.path() / "outside");
    const fs::path probe_file = tmp.path() / "written-by-probe";

    struct Case {
        const char* label;
        fs::path cwd;
        std::string outcome;
        bool file_created;
    };
    const std::vector<Case> cases = {
        {"a listing, sandboxed", repo.path(),
         "probe: socket: Operation not permitted\n"
         "probe: open for writing: Operation not permitted\n"
         "probe: execve: Operation not permitted\n",
         false},
        // No repository is found there, so the run ends before the sandbox:
        // the probe can do all it tries.
        {"outside a repository, unsandboxed", tmp.path() / "outside",
         "probe: socket: done\nprobe: open for writing: done\nprobe: execve: done\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::RunOptions options;
        options.env = preload_env(probe_file);
        options.cwd = c.cwd;
        const test_support::RunResult result = test_support::run(options);
        EXPECT_TRUE(result.err.ends_with(c.outcome)) << result.err;
        std::error_code error;
        EXPECT_EQ(fs::exists(probe_file, error), c.file_created);
        fs::remove(probe_file, error);
    }
    test_support::RunOptions options;
    options.env = preload_env(probe_file);
    options.cwd = repo.path();
    EXPECT_EQ(test_support::run(options).out, listing_by_git(repo)) << "the listing is unchanged";
}

// The value of `field` in /proc/<pid>/status, or "" once the process is gone.
std::string status_field(pid_t pid, const std::string& field)
{
    std::istringstream lines(test_support::read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(field + ":"))
            return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    return "";
}

TEST(Sandbox, ARunHeldOnAFullPipeShowsNoNewPrivsAndAFilter)
{
    if (!test_support::emulator_command().empty())
        GTEST_SKIP() << "qemu-user refuses seccomp filters, and /proc shows the emulator";
    if (!test_support::seccomp_available()) GTEST_SKIP() << "seccomp is missing here";
    test_support::TempDir tmp;
    test_support::GitRepo repo(tmp.path() / "repo");
    // Some 150 KiB of listing, more than a pipe holds.
    make_history(repo, 2500, 50);
    const std::string expected = listing_by_git(repo);

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const int capacity = ::fcntl(fds[0], F_GETPIPE_SZ);
    ASSERT_GT(expected.size(), static_cast<std::size_t>(capacity));
    const test_support::ExecVector envp = test_support::ExecVector::of(test_support::base_env());
    const std::string binary = test_support::binary_path();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(fds[1], 1);
        if (::chdir(repo.path().c_str()) != 0) ::_exit(126);
        char* const argv[] = {const_cast<char*>(binary.c_str()), nullptr};
        ::execve(binary.c_str(), argv, envp.get());
        ::_exit(127);
    }
    ::close(fds[1]);

    // Once the pipe is full the run is blocked in a write, past the sandbox;
    // whole lines fill it to within a page.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int queued = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::ioctl(fds[0], FIONREAD, &queued) == 0 && queued >= capacity - 4096) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(queued, capacity - 4096) << "the run never filled the pipe";
    EXPECT_EQ(status_field(pid, "NoNewPrivs"), "1");
    EXPECT_EQ(status_field(pid, "Seccomp"), "2");

    std::string out;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(out == expected) << "a listing of " << out.size() << " bytes";
}

// Every store the listing reads, parsed inside the sandbox: the packs (no
// loose object is left), the commit-graph, packed-refs, and the file that a
// stand-in for the installed git names as the installation's, read at the
// end of the run. A broken one fails the run, so it is read.
TEST(Sandbox, AListingFromEveryStoreIsGitsListing)
{
    test_support::TempDir tmp;
    test_support::GitRepo repo(tmp.path() / "repo");
    make_history(repo, 40, 20);
    repo.git({"repack", "-a", "-d", "-q"});
    repo.git({"prune-packed"});
    repo.git({"commit-graph", "write", "--reachable"});
    repo.git({"pack-refs", "--all"});
    ASSERT_FALSE(fs::exists(repo.git_dir() / "refs/remotes/origin/main"));
    ASSERT_TRUE(fs::exists(repo.git_dir() / "objects/info/commit-graph"));
    const std::string expected = listing_by_git(repo);

    const fs::path installation = tmp.path() / "installation";
    test_support::write_file(tmp.path() / "bin/git",
                             "#!/bin/sh\nprintf 'file:%s\\0core.commitgraph\\0' '" +
                                 installation.string() + "'\n");
    fs::permissions(tmp.path() / "bin/git", fs::perms::owner_all);
    test_support::write_file(tmp.path() / "system", "");
    test_support::Environment env = test_support::base_env();
    env.erase("GIT_CONFIG_NOSYSTEM");
    env["GIT_CONFIG_SYSTEM"] = (tmp.path() / "system").string();
    env["PATH"] = (tmp.path() / "bin").string() + ":" + env["PATH"];

    struct Case {
        const char* installation;
        std::string out;
        std::string err;
        int status;
    };
    const std::vector<Case> cases = {
        {"[core]\n\tcommitGraph = true\n", expected, "", 0},
        {"[core\n", "Failed to load the git configuration\n", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installation);
        test_support::write_file(installation, c.installation);
        test_support::RunOptions options;
        options.env = env;
        options.cwd = repo.path();
        const test_support::RunResult result = test_support::run(options);
        EXPECT_TRUE(result.out == c.out) << result.out.size() << " bytes:\n" << result.out;
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.status, c.status);
    }
}

} // namespace
