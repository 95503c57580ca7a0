// The program body, run over and over in this one process, leaves behind no
// open descriptor: neither on success nor on any path that fails. The body
// is the real one (discovery, open, references, objects, walk, listing),
// so whatever a run opens, a later run would find still open.
#include "body.hpp"
#include "harness.hpp"
#include "lib_git/environment.hpp"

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

// The working directory is put back after each test. The body runs with
// this process's variables, but an empty home and no system configuration.
class DescriptorLeak : public testing::Test {
protected:
    void SetUp() override
    {
        m_saved_cwd = fs::current_path();
        m_environment.set("HOME", m_home.path().string());
        m_environment.set("GIT_CONFIG_NOSYSTEM", "1");
    }

    void TearDown() override { fs::current_path(m_saved_cwd); }

    // Runs the body `times` times in `dir`, its listing sent to the null
    // device; whether each run succeeded.
    std::vector<bool> run_body_in(const fs::path& dir, int times) const
    {
        std::fflush(stdout);
        const int saved_stdout = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::close(null);
        fs::current_path(dir);
        std::vector<bool> outcomes;
        for (int i = 0; i < times; ++i)
            outcomes.push_back(vaskelo::run_body(m_environment).has_value());
        std::fflush(stdout);
        ::dup2(saved_stdout, 1);
        ::close(saved_stdout);
        return outcomes;
    }

    e2e::TempDir m_tmp;
    e2e::TempDir m_home;
    lib_git::Environment m_environment = lib_git::Environment::from_entries(environ);

private:
    fs::path m_saved_cwd;
};

TEST_F(DescriptorLeak, NoRunLeavesADescriptorOpen)
{
    const fs::path root = m_tmp.path();

    // Packed and loose history with a merge, a commit-graph, packed and loose
    // references (one of them rubbish), an alternate and a shallow file.
    e2e::GitRepo repo{root / "repo"};
    const std::string c1 = repo.commit("c1");
    repo.commit("c2");
    repo.git({"update-ref", "refs/remotes/origin/main", c1});
    repo.git({"update-ref", "refs/remotes/origin/packed", c1});
    repo.git({"pack-refs", "--all"});
    repo.git({"repack", "-a", "-d", "-q"});
    repo.commit("c3");
    repo.git({"commit-graph", "write", "--reachable"});
    e2e::write_file(repo.git_dir() / "refs/remotes/origin/broken", "rubbish\n");
    e2e::git_in(root, {"clone", "-q", "--shared", "repo", "shared"});
    e2e::GitRepo shared{root / "shared"};
    shared.commit("s1");
    e2e::git_in(root,
                {"clone", "-q", "--depth", "1", "file://" + (root / "repo").string(), "shallow"});

    e2e::GitRepo no_remotes{root / "no-remotes"};
    no_remotes.commit("only");
    e2e::GitRepo unborn{root / "unborn"};
    e2e::GitRepo bad_config{root / "bad-config"};
    bad_config.commit("only");
    e2e::write_file(bad_config.git_dir() / "config", "[core\n");

    // Pack and index cut short, each in a copy of the repository.
    e2e::git_in(root, {"clone", "-q", "--no-local", "repo", "bad-pack"});
    e2e::git_in(root, {"clone", "-q", "--no-local", "repo", "bad-index"});
    for (const char* name : {"bad-pack", "bad-index"}) {
        e2e::git_in(root / name, {"update-ref", "refs/remotes/origin/main", c1});
        for (const auto& entry : fs::directory_iterator(root / name / ".git/objects/pack")) {
            const bool cut = std::string(name) == "bad-pack" ? entry.path().extension() == ".pack"
                                                             : entry.path().extension() == ".idx";
            if (!cut) continue;
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
            fs::resize_file(entry.path(), fs::file_size(entry.path()) / 2);
        }
    }
    fs::create_directories(root / "outside");

    struct Case {
        const char* dir;
        bool succeeds;
    };
    const std::vector<Case> cases = {
        {"repo", true},      {"repo/.git", true},   {"shared", true},  {"shallow", true},
        {"outside", false},  {"no-remotes", false}, {"unborn", false}, {"bad-config", false},
        {"bad-pack", false}, {"bad-index", false},
    };
    const auto baseline = open_descriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const auto outcomes = run_body_in(root / c.dir, 5);
        EXPECT_EQ(outcomes, std::vector<bool>(5, c.succeeds));
        EXPECT_EQ(open_descriptors(), baseline);
    }
}

TEST_F(DescriptorLeak, TheGitChildsPipeIsClosedOnceItsAnswerIsRead)
{
    // Without GIT_CONFIG_NOSYSTEM the open asks the installed git. Outside a
    // repository no configuration is read, so no child is started and
    // nothing stays open; inside one, the answer is read before the run
    // ends, whether it succeeds or fails, and its pipe is closed.
    m_environment.unset("GIT_CONFIG_NOSYSTEM");
    e2e::GitRepo repo{m_tmp.path() / "repo"};
    const std::string c1 = repo.commit("c1");
    repo.commit("c2");
    repo.git({"update-ref", "refs/remotes/origin/main", c1});
    e2e::GitRepo unborn{m_tmp.path() / "unborn"};
    fs::create_directories(m_tmp.path() / "outside");

    const auto baseline = open_descriptors();
    EXPECT_EQ(run_body_in(m_tmp.path() / "outside", 3), std::vector<bool>(3, false));
    EXPECT_EQ(open_descriptors(), baseline);
    EXPECT_EQ(run_body_in(unborn.path(), 1), std::vector<bool>(1, false));
    EXPECT_EQ(open_descriptors(), baseline);
    EXPECT_EQ(run_body_in(repo.path(), 3), std::vector<bool>(3, true));
    EXPECT_EQ(open_descriptors(), baseline);
}

} // namespace
