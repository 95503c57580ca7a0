// The program only reads: after runs that succeed, warn and fail in every
// way a user can meet, not one file or directory under the fixtures' temporary
// directory (home directory included) has been created, removed, or changed
// in size, mode, owner or any time but the access time.
#include "file_tree.hpp"
#include "harness.hpp"
#include "run_repositories.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using test_support::snapshot;

TEST(WritesNothing, AcrossSuccessWarningsAndEveryFailure)
{
    test_support::TempDir tmp;
    const fs::path root = tmp.path();

    // The shared set, and a linked work tree of its first repository.
    const test_support::RunRepositories repositories = test_support::make_run_repositories(root);
    test_support::git_in(root / "repo", {"worktree", "add", "-q", "-b", "side",
                                         (root / "linked").string(), repositories.first_commit});
    fs::create_directories(root / "home");

    test_support::Environment env = test_support::base_env();
    env["HOME"] = (root / "home").string();
    // A colour-forcing, git-consulting environment takes the most paths.
    test_support::Environment full_env = env;
    full_env.erase("GIT_CONFIG_NOSYSTEM");
    full_env["CLICOLOR_FORCE"] = "1";

    const auto before = snapshot(root);
    struct Case {
        const char* label;
        fs::path cwd;
        const test_support::Environment* env;
        test_support::Stream out;
        int status;
    };
    const std::vector<Case> cases = {
        {"listing with a warning", root / "repo", &env, test_support::Stream::Pipe, 0},
        {"full environment", root / "repo", &full_env, test_support::Stream::Pipe, 0},
        {"on a terminal", root / "repo", &env, test_support::Stream::Terminal, 0},
        {"stdout closed", root / "repo", &env, test_support::Stream::Closed, 0},
        {"inside .git", root / "repo/.git/refs", &env, test_support::Stream::Pipe, 0},
        {"linked work tree", root / "linked", &env, test_support::Stream::Pipe, 0},
        {"not a repository", root / "outside", &env, test_support::Stream::Pipe, 1},
        {"no remote branches", root / "no-remotes", &env, test_support::Stream::Pipe, 1},
        {"unborn HEAD", root / "unborn", &env, test_support::Stream::Pipe, 1},
        {"bad configuration", root / "bad-config", &env, test_support::Stream::Pipe, 1},
        {"damaged pack", root / "bad-pack", &env, test_support::Stream::Pipe, 1},
        {"damaged pack index", root / "bad-index", &env, test_support::Stream::Pipe, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        test_support::RunOptions options;
        options.env = *c.env;
        options.cwd = c.cwd;
        options.out = c.out;
        options.timeout = std::chrono::seconds(20);
        const test_support::RunResult result = test_support::run(options);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.status, c.status) << result.out;
    }
    test_support::RunOptions closed_pipe;
    closed_pipe.env = env;
    closed_pipe.cwd = root / "repo";
    closed_pipe.out = test_support::Stream::BrokenPipe;
    closed_pipe.timeout = std::chrono::seconds(20);
    const test_support::RunResult closed_pipe_result = test_support::run(closed_pipe);
    EXPECT_FALSE(closed_pipe_result.timed_out);
    EXPECT_EQ(closed_pipe_result.status, 1) << "closed pipe";

    // Entry by entry, so that a failure names what changed.
    auto after = snapshot(root);
    for (const auto& [path, state] : before) {
        EXPECT_EQ(after[path], state) << path;
        after.erase(path);
    }
    for (const auto& [path, state] : after) ADD_FAILURE() << "created: " << path;
}

} // namespace
