/*
 * Checks that a history opened on a real repository uses the commit-graph exactly when the file
 * exists and core.commitGraph does not forbid it. Each case builds a repository of two commits,
 * opens it, asks about the graph, walks from the newer commit and then settles the configuration.
 * The graph must be written and the setting made before the repository is opened, since the
 * history is built from what was opened.
 */
#include "config_environment.hpp"
#include "harness.hpp"
#include "lib_git/history.hpp"
#include "lib_git/repository.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using lib_git::ObjectId;

class HistoryTest : public test_support::ConfigEnvironment {};

// The history takes the commit-graph where the setting lets it in and the
// repository has one, knows the graph's commits by it, and walks the same
// commits either way. A settled configuration that agrees with the setting
// read before asks for no second pass.
TEST_F(HistoryTest, TakesTheGraphAsTheSettingSays)
{
    struct Case {
        const char* label;
        bool write_graph;
        const char* setting; // core.commitGraph, or none
        bool graph;
    };
    for (const Case& c :
         {Case{"graph", true, nullptr, true}, Case{"graph turned on", true, "true", true},
          Case{"graph turned off", true, "false", false},
          Case{"no graph file", false, nullptr, false}}) {
        SCOPED_TRACE(c.label);
        // All cases share one home directory, so each needs its own name: repo-g, repo-gtrue,
        // repo-gfalse and repo-n.
        const std::string name =
            std::string("repo-") + (c.write_graph ? "g" : "n") + (c.setting ? c.setting : "");
        test_support::GitRepo repo(home() / name);
        const ObjectId first =
            ObjectId::from_hex(repo.commit("first"), lib_git::HashAlgorithm::Sha1).value();
        const ObjectId second =
            ObjectId::from_hex(repo.commit("second"), lib_git::HashAlgorithm::Sha1).value();
        // Written after both commits, so that the graph covers them both.
        if (c.write_graph) repo.git({"commit-graph", "write", "--reachable"});
        if (c.setting) repo.git({"config", "core.commitGraph", c.setting});
        auto opened = lib_git::open_repository(repo.git_dir(), lib_git::TrustLevel::Full, home(),
                                               environment());
        ASSERT_TRUE(opened) << opened.error().message;

        lib_git::History history(*opened);
        EXPECT_EQ(history.has_graph(), c.graph);
        // `knows` answers from the graph alone: without one it is false even for a commit that the
        // repository holds.
        EXPECT_EQ(history.knows(first), c.graph);
        EXPECT_FALSE(history.knows(
            ObjectId::from_hex(std::string(40, '1'), lib_git::HashAlgorithm::Sha1).value()));

        lib_git::ObjectIdList tips(lib_git::HashAlgorithm::Sha1);
        tips.push_back(first);
        auto walked = history.walk(second, tips);
        ASSERT_TRUE(walked) << walked.error().message;
        std::vector<ObjectId> order;
        for (;;) {
            // Two layers: the outer one reports a failed step, the inner one is empty at the end
            // of the walk.
            const auto next = walked->walk.next();
            ASSERT_TRUE(next) << next.error().message;
            if (!*next) break;
            order.push_back(**next);
        }
        // The newer commit comes first, and `first` is still given although it is also in `tips`.
        EXPECT_EQ(order, (std::vector<ObjectId>{second, first}));

        const auto settled = opened->settle();
        ASSERT_TRUE(settled) << settled.error().message;
        EXPECT_FALSE(history.setting_changed(*settled));
        // Settling after the graph has been released must still answer false, with or without a
        // graph before.
        history.release_graph();
        EXPECT_FALSE(history.settle(*settled));
    }
}

} // namespace
