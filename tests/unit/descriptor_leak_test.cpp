// The program body, run over and over in this one process, leaves behind no
// open descriptor: neither on success nor on any path that fails. The body
// is the real one (discovery, open, references, objects, walk, listing),
// so whatever a run opens, a later run would find still open.
#include "body.hpp"
#include "child_process.hpp"
#include "harness.hpp"
#include "lib_git/environment.hpp"
#include "run_repositories.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// What each open descriptor of this process refers to, counted.
std::map<std::string, int> open_descriptors()
{
    std::map<std::string, int> targets;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        ++targets[error ? "unreadable" : target.string()];
    }
    return targets;
}

// Each batch of runs happens in a child of this process, which changes the
// working directory and environment and takes the process-wide colour
// decision there, not in the process the other tests share.
class DescriptorLeak : public testing::Test {
protected:
    // Runs the body `times` times in `dir`, its listing sent to the null
    // device, with an empty HOME and, unless `system_config`, without the
    // installed git's system configuration. Reports one letter per run, 's'
    // for success and 'f' for failure, then a line for each descriptor the
    // runs left open.
    std::string run_body_in(const fs::path& dir, int times, bool system_config = false) const
    {
        const test_support::ChildResult result = test_support::run_in_child(
            [&] {
                if (system_config) ::unsetenv("GIT_CONFIG_NOSYSTEM");
                std::fflush(stdout);
                const int saved_stdout = ::dup(1);
                const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
                ::dup2(null, 1);
                ::close(null);
                fs::current_path(dir);
                const auto baseline = open_descriptors();
                std::string report;
                const auto environment = lib_git::Environment::from_entries(environ);
                for (int i = 0; i < times; ++i)
                    report += vaskelo::run_body(environment) ? 's' : 'f';
                report += '\n';
                for (const auto& [target, count] : open_descriptors()) {
                    const auto found = baseline.find(target);
                    if (found == baseline.end() || found->second < count)
                        report += "left open: " + target + "\n";
                }
                // Straight to the saved descriptor: the body's sandbox
                // refuses dup2.
                std::fflush(stdout);
                const bool written = ::write(saved_stdout, report.data(), report.size()) ==
                                     static_cast<ssize_t>(report.size());
                ::close(saved_stdout);
                if (!written) std::_Exit(4);
            },
            {{"HOME", m_home.path().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}});
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
        return result.out;
    }

    // The report of `times` runs that all succeed or all fail, leaving
    // nothing open.
    static std::string all(int times, bool succeed)
    {
        return std::string(static_cast<std::size_t>(times), succeed ? 's' : 'f') + "\n";
    }

    test_support::TempDir m_tmp;
    test_support::TempDir m_home;
};

TEST_F(DescriptorLeak, NoRunLeavesADescriptorOpen)
{
    const fs::path root = m_tmp.path();

    // The shared set, and beside it an alternate and a shallow file.
    test_support::make_run_repositories(root);
    test_support::git_in(root, {"clone", "-q", "--shared", "repo", "shared"});
    test_support::GitRepo shared{root / "shared"};
    shared.commit("s1");
    test_support::git_in(
        root, {"clone", "-q", "--depth", "1", "file://" + (root / "repo").string(), "shallow"});

    struct Case {
        const char* dir;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"repo", true},      {"repo/.git", true},   {"shared", true},  {"shallow", true},
        {"outside", false},  {"no-remotes", false}, {"unborn", false}, {"bad-config", false},
        {"bad-pack", false}, {"bad-index", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(run_body_in(root / c.dir, 5), all(5, c.succeeds));
    }
}

TEST_F(DescriptorLeak, TheGitChildsPipeIsClosedOnceItsAnswerIsRead)
{
    // Without GIT_CONFIG_NOSYSTEM the open asks the installed git. Outside a
    // repository no configuration is read, so no child is started and
    // nothing stays open; inside one, the answer is read before the run
    // ends, whether it succeeds or fails, and its pipe is closed.
    test_support::GitRepo repo{m_tmp.path() / "repo"};
    const std::string c1 = repo.commit("c1");
    repo.commit("c2");
    repo.git({"update-ref", "refs/remotes/origin/main", c1});
    test_support::GitRepo unborn{m_tmp.path() / "unborn"};
    fs::create_directories(m_tmp.path() / "outside");

    EXPECT_EQ(run_body_in(m_tmp.path() / "outside", 3, true), all(3, false));
    EXPECT_EQ(run_body_in(unborn.path(), 1, true), all(1, false));
    EXPECT_EQ(run_body_in(repo.path(), 3, true), all(3, true));
}

} // namespace
