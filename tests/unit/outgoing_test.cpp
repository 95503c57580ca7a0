// The listing over repositories built with git, run in a child process since
// it writes to standard output. The bounds on the titles held at one time
// decide only when titles are read and lines written, never what is printed.
#include "child_process.hpp"
#include "harness.hpp"
#include "lib_cli/output.hpp"
#include "lib_git/repository.hpp"
#include "lib_git/trust.hpp"
#include "outgoing.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Bounds {
    const char* label;
    vaskelo::TitleBounds bounds;
};

// From no room at all, through room for some titles but not others, to the
// program's own bounds and more.
const std::vector<Bounds> k_bounds = {
    {"nothing kept, nothing gathered", {0, 1, 0}},
    {"a few bytes", {12, 2, 8}},
    {"some titles", {40, 3, 30}},
    {"the program's own", {std::size_t{4} << 20, 256, std::size_t{1} << 20}},
};

// A chain of commits with titles of every kind, one pushed commit below it.
class OutgoingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string pushed = repo.commit_tree("pushed\n");
        repo.git({"update-ref", "refs/remotes/origin/main", pushed});
        const std::vector<std::pair<std::string, std::string>> messages = {
            {"Short\n", "Short"},
            {"Two lines\nof title\n\nBody\n", "Two lines\nof title"},
            {std::string(70, 'l') + "\n", std::string(70, 'l')},
            {"caf\xe9 ill-formed\n", "caf\xef\xbf\xbd ill-formed"},
            {"  padded  \n\nbody", "padded"},
            {"", ""},
            {std::string(5000, 'm') + "\n\nbody", std::string(5000, 'm')},
            {"Last\n", "Last"},
        };
        std::string parent = pushed;
        for (const auto& [message, title] : messages) {
            parent = commit_as_is(message, parent);
            ids.push_back(parent);
            m_titles.push_back(title);
        }
        repo.git({"update-ref", "refs/heads/main", parent});
    }

    // A commit with `message` stored byte for byte, which commit-tree would
    // re-encode when it is not UTF-8.
    std::string commit_as_is(const std::string& message, const std::string& parent)
    {
        const std::string tree = repo.rev(parent + "^{tree}");
        const std::string object = "tree " + tree + "\nparent " + parent +
                                   "\nauthor A <a@example.com> 1700000000 +0000\n"
                                   "committer A <a@example.com> 1700000000 +0000\n\n" +
                                   message;
        std::string id = repo.git({"hash-object", "-t", "commit", "-w", "--stdin"}, object);
        id.pop_back(); // the line feed
        return id;
    }

    // The lines of the commits from the newest down to `oldest` (an index
    // into `ids`, 0 for all of them).
    std::string lines(std::size_t oldest = 0) const
    {
        std::string out;
        for (std::size_t i = ids.size(); i-- > oldest;)
            out += ids[i].substr(0, 9) + " " + m_titles[i] + "\n";
        return out;
    }

    // What list_outgoing() prints under `bounds`, then "error: <message>"
    // when it fails.
    std::string listed(const vaskelo::TitleBounds& bounds) const
    {
        const test_support::ChildResult result = test_support::run_in_child(
            [&] {
                auto opened = lib_git::open_repository(
                    repo.git_dir(), lib_git::TrustLevel::Full, repo.path(),
                    {{"HOME", tmp.path().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}});
                if (!opened) std::exit(2);
                const auto done = vaskelo::list_outgoing(*opened, bounds);
                if (!done) {
                    const auto* error = std::get_if<lib_git::Error>(&done.error());
                    const std::string message = error ? error->message : "output failed";
                    lib_cli::write_stdout("error: " + message + "\n");
                }
            },
            {});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        return result.out;
    }

    test_support::TempDir tmp;
    test_support::GitRepo repo{tmp.path() / "repo"};
    std::vector<std::string> ids; // oldest first
private:
    std::vector<std::string> m_titles;
};

// Without a commit-graph the walk reads every commit and keeps what titles
// fit; with one it reads none, and printing reads them all.
TEST_F(OutgoingTest, EveryBoundPrintsTheSameLines)
{
    for (const bool graph : {false, true}) {
        if (graph) repo.git({"commit-graph", "write", "--reachable"});
        for (const Bounds& b : k_bounds)
            EXPECT_EQ(listed(b.bounds), lines()) << b.label << (graph ? ", commit-graph" : "");
    }
}

// A title that cannot be read ends the listing right after the lines before
// it, however many of them were gathered, kept or printed already.
TEST_F(OutgoingTest, AnUnreadableTitleFailsAfterTheLinesBeforeIt)
{
    repo.git({"commit-graph", "write", "--reachable"});
    const std::string& missing = ids[3];
    fs::remove(repo.git_dir() / "objects" / missing.substr(0, 2) / missing.substr(2));
    const std::string expected =
        lines(4) + "error: An object with id " + missing + " could not be found\n";
    for (const Bounds& b : k_bounds) EXPECT_EQ(listed(b.bounds), expected) << b.label;
}

} // namespace
