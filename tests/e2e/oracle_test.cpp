// The listing of a large generated history against a breadth-first walk
// computed here from what git itself reports about the same history.
#include "harness.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int k_commits = 3000;
// Commits a few hours apart: a search ordered by date meets its one-day
// slack within a handful of commits, not across the whole history.
constexpr int k_hours_apart = 7;

// A fast-import stream of k_commits commits: a main line with merges and
// octopus merges of random older commits, and extra roots, each merged by the
// next commit of the main line. The generator is seeded, so the history is
// the same on every run; every commit is reachable from the last one.
std::string generated_history()
{
    std::mt19937 random(20240601);
    auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::ostringstream stream;
    int main_tip = 0;
    int pending_root = 0;
    for (int mark = 1; mark <= k_commits; ++mark) {
        const bool root = mark == 1 || below(150) == 0;
        std::string message = "change " + std::to_string(mark) + " of the oracle";
        if (below(3) == 0) message += "\n\nA body for change " + std::to_string(mark) + ".\n";
        // Roots go on branches of their own, so that fast-import gives them no parent.
        stream << "commit refs/heads/" << (root ? "root" + std::to_string(mark) : "main") << "\n"
               << "mark :" << mark << "\n"
               << "committer C <c@example.com> " << 1700000000 + k_hours_apart * 3600 * mark
               << " +0000\n"
               << "data " << message.size() << "\n"
               << message << "\n";
        if (root && main_tip != 0) {
            pending_root = mark;
        } else if (!root) {
            stream << "from :" << main_tip << "\n";
            std::set<int> merged{main_tip};
            if (pending_root != 0) stream << "merge :" << std::exchange(pending_root, 0) << "\n";
            const int extra = below(4) == 0 ? (below(8) == 0 ? 3 : 1) : 0;
            for (int i = 0; i < extra; ++i) {
                const int parent = 1 + below(mark - 1);
                if (merged.insert(parent).second) stream << "merge :" << parent << "\n";
            }
        }
        if (!root || main_tip == 0) main_tip = mark;
        stream << "\n";
    }
    return stream.str();
}

class Oracle : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_tmp = new test_support::TempDir;
        s_repo = new test_support::GitRepo(s_tmp->path() / "repo");
        const fs::path marks = s_tmp->path() / "marks";
        s_repo->git({"fast-import", "--quiet", "--export-marks=" + marks.string()},
                    generated_history());

        std::istringstream mark_lines(test_support::read_file(marks));
        std::string mark, id;
        while (mark_lines >> mark >> id) s_marks[std::stoi(mark.substr(1))] = id;

        // Parents in recorded order, and titles, as git reports them. The
        // titles are one line each, which git's subject shows unchanged.
        s_parents = test_support::parents_by_git(*s_repo);
        std::string line;
        std::istringstream subject_lines(s_repo->git({"log", "--all", "--format=%H %s"}));
        while (std::getline(subject_lines, line)) s_titles[line.substr(0, 40)] = line.substr(41);
    }

    static void TearDownTestSuite()
    {
        delete s_repo;
        delete s_tmp;
    }

    // Every commit of `tips` and their ancestors.
    static std::set<std::string> contained_in(const std::set<std::string>& tips)
    {
        std::set<std::string> contained(tips);
        std::deque<std::string> queue(tips.begin(), tips.end());
        while (!queue.empty()) {
            const auto parents = s_parents.find(queue.front());
            queue.pop_front();
            if (parents == s_parents.end()) continue;
            for (const std::string& parent : parents->second)
                if (contained.insert(parent).second) queue.push_back(parent);
        }
        return contained;
    }

    // The listing expected from `head` when `tips` are the remote-tracking
    // tips: breadth first, passing over what the tips contain.
    static std::string expected_listing(const std::string& head, const std::set<std::string>& tips)
    {
        const std::set<std::string> contained = contained_in(tips);
        std::string listing;
        std::deque<std::string> queue{head};
        std::set<std::string> seen{head};
        while (!queue.empty()) {
            const std::string commit = queue.front();
            queue.pop_front();
            if (contained.contains(commit)) continue;
            listing += commit.substr(0, 9) + " " + s_titles.at(commit) + "\n";
            for (const std::string& parent : s_parents.at(commit))
                if (seen.insert(parent).second) queue.push_back(parent);
        }
        return listing;
    }

    // How many commits git lists for the same question.
    static std::size_t git_count()
    {
        return std::stoul(s_repo->git({"rev-list", "--count", "HEAD", "--not", "--remotes"}));
    }

    // Points HEAD at `head` and the remote-tracking references at `tips`.
    static void set_state(const std::string& head, const std::set<std::string>& tips)
    {
        fs::remove_all(s_repo->path() / ".git" / "refs" / "remotes");
        s_repo->git({"update-ref", "--no-deref", "HEAD", head});
        int n = 0;
        for (const std::string& tip : tips)
            s_repo->git({"update-ref", "refs/remotes/origin/tip" + std::to_string(n++), tip});
    }

    static test_support::RunResult run() { return test_support::run_in(s_repo->path()); }

    struct Case {
        int head;
        std::set<int> tips;
    };

    // Several HEADs and tip sets: near and far tips, merges as HEAD, HEAD
    // below a tip, and a tip outside the history so that everything down to
    // the roots is listed.
    static std::vector<Case> cases()
    {
        return {
            {k_commits, {k_commits - 40}},
            {k_commits - 300, {k_commits - 5}},
            {k_commits, {k_commits - 1000, 7 * k_commits / 8}},
            {k_commits, {1}},
            {k_commits - 7, {k_commits / 2, k_commits / 3}},
            {2 * k_commits / 3, {k_commits / 4}},
            {k_commits, {k_commits}},
            {k_commits - 1, {}},
        };
    }

    // Runs every case and compares with the oracle. An empty tip set stands
    // for a tip that is no commit of the history.
    static void expect_all_cases_match()
    {
        const std::string outside = s_repo->git({"commit-tree", s_empty_tree(), "-m", "outside"});
        for (const Case& c : cases()) {
            std::set<std::string> tips;
            for (int mark : c.tips) tips.insert(s_marks.at(mark));
            if (tips.empty()) tips.insert(outside.substr(0, 40));
            const std::string head = s_marks.at(c.head);
            set_state(head, tips);
            const std::string expected = expected_listing(head, tips);
            const test_support::RunResult result = run();
            SCOPED_TRACE("HEAD at mark " + std::to_string(c.head));
            EXPECT_EQ(static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n')),
                      git_count());
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(result.err, "");
            EXPECT_TRUE(result.out == expected)
                << "got " << std::count(result.out.begin(), result.out.end(), '\n')
                << " lines, expected " << std::count(expected.begin(), expected.end(), '\n');
        }
    }

    static std::string s_empty_tree()
    {
        std::string tree = s_repo->git({"mktree"});
        tree.pop_back();
        return tree;
    }

    static test_support::TempDir* s_tmp;
    static test_support::GitRepo* s_repo;
    static std::map<int, std::string> s_marks;
    static std::map<std::string, std::vector<std::string>> s_parents;
    static std::map<std::string, std::string> s_titles;
};

test_support::TempDir* Oracle::s_tmp = nullptr;
test_support::GitRepo* Oracle::s_repo = nullptr;
std::map<int, std::string> Oracle::s_marks;
std::map<std::string, std::vector<std::string>> Oracle::s_parents;
std::map<std::string, std::string> Oracle::s_titles;

TEST_F(Oracle, HistoryHasTheShapesTheWalkMustHandle)
{
    std::size_t merges = 0, octopuses = 0, roots = 0;
    for (const auto& [commit, parents] : s_parents) {
        merges += parents.size() >= 2;
        octopuses += parents.size() >= 3;
        roots += parents.empty();
    }
    EXPECT_EQ(s_parents.size(), std::size_t{k_commits});
    EXPECT_GT(merges, 300u);
    EXPECT_GT(octopuses, 20u);
    EXPECT_GT(roots, 5u);
}

TEST_F(Oracle, ListingMatchesWithoutCommitGraph)
{
    expect_all_cases_match();
}

TEST_F(Oracle, ListingMatchesWithCommitGraphs)
{
    const fs::path info = s_repo->path() / ".git" / "objects" / "info";
    s_repo->git({"commit-graph", "write", "--reachable"});
    expect_all_cases_match();
    fs::remove(info / "commit-graph");

    // A chain whose lower layer holds only part of the history.
    s_repo->git({"commit-graph", "write", "--split", "--stdin-commits"},
                s_marks.at(k_commits / 2) + "\n");
    s_repo->git({"commit-graph", "write", "--reachable", "--split=no-merge"});
    ASSERT_TRUE(fs::exists(info / "commit-graphs" / "commit-graph-chain"));
    expect_all_cases_match();
    fs::remove_all(info / "commit-graphs");
}

} // namespace
