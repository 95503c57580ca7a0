#include "harness.hpp"
#include "lib_git/ancestry_search.hpp"
#include "library_values.hpp"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using lib_git::AncestrySearch;
using lib_git::CommitGraph;
using lib_git::ObjectId;
using lib_git::Result;
using test_support::id_of;

constexpr int k_chain = 200;
constexpr std::int64_t k_first_date = 1700000000;
constexpr std::int64_t k_hour = 3600;

struct Commit {
    std::vector<ObjectId> parents;
    std::int64_t date = 0;
};

// Parents and dates from a table, counting the reads.
class CountingReader final : public lib_git::ParentReader {
public:
    CountingReader(const std::map<ObjectId, Commit>& commits, std::size_t& reads)
        : m_commits(commits), m_reads(reads)
    {
    }

    Result<void> read_parents(const ObjectId& id, std::vector<ObjectId>& parents) override
    {
        ++m_reads;
        const auto found = m_commits.find(id);
        if (found == m_commits.end()) return lib_git::fail("missing " + id.hex());
        parents = found->second.parents;
        m_date = found->second.date;
        return {};
    }
    std::int64_t last_date() const override { return m_date; }

private:
    const std::map<ObjectId, Commit>& m_commits;
    std::size_t& m_reads;
    std::int64_t m_date = 0;
};

// A chain of k_chain commits an hour apart, c1 the root, with a
// commit-graph over all of them.
class ChainSearch : public testing::Test {
protected:
    ChainSearch() : repo(dir.path() / "repo")
    {
        std::ostringstream stream;
        for (int mark = 1; mark <= k_chain; ++mark) {
            stream << "commit refs/heads/main\nmark :" << mark << "\ncommitter C <c@example.com> "
                   << k_first_date + k_hour * mark << " +0000\ndata 0\n";
            if (mark > 1) stream << "from :" << mark - 1 << "\n";
            stream << "\n";
        }
        const std::filesystem::path marks = dir.path() / "marks";
        repo.git({"fast-import", "--quiet", "--export-marks=" + marks.string()}, stream.str());
        repo.git({"commit-graph", "write", "--reachable"});
        std::istringstream lines(test_support::read_file(marks));
        std::string mark, hex;
        while (lines >> mark >> hex) ids[std::stoi(mark.substr(1))] = id_of(hex);
        for (int n = 1; n <= k_chain; ++n) {
            Commit& commit = commits[ids.at(n)];
            commit.date = k_first_date + k_hour * n;
            if (n > 1) commit.parents = {ids.at(n - 1)};
        }
    }

    AncestrySearch search(std::shared_ptr<const CommitGraph> graph, const std::vector<int>& tips)
    {
        std::vector<ObjectId> tip_ids;
        for (int n : tips) tip_ids.push_back(ids.at(n));
        return AncestrySearch(std::make_unique<CountingReader>(commits, reads), std::move(graph),
                              {}, tip_ids);
    }

    // What a walk knows of c<n>: its graph position, or its date.
    lib_git::WalkedCommit walked(int n, const CommitGraph* graph) const
    {
        lib_git::WalkedCommit commit{ids.at(n), std::nullopt, std::nullopt};
        if (graph)
            commit.position = graph->position_of(ids.at(n));
        else
            commit.date = commits.at(ids.at(n)).date;
        return commit;
    }

    test_support::TempDir dir;
    test_support::GitRepo repo;
    std::map<int, ObjectId> ids;
    std::map<ObjectId, Commit> commits;
    std::size_t reads = 0;
};

// A hundred old tips, as in a repository with many remote branches: a
// question about a newer commit reads nothing and explores no tip.
TEST_F(ChainSearch, WithAGraphTipsBelowTheQuestionAreNeverExplored)
{
    const auto graph = lib_git::shared_graph(
        CommitGraph::load(repo.git_dir() / "objects", lib_git::HashAlgorithm::Sha1));
    ASSERT_TRUE(graph);
    std::vector<int> old_tips;
    for (int n = 1; n <= 100; ++n) old_tips.push_back(n);
    AncestrySearch old = search(graph, old_tips);
    EXPECT_FALSE(old.contains(walked(150, graph.get())));
    EXPECT_EQ(old.commits_explored(), 0u);
    EXPECT_TRUE(old.contains(walked(60, graph.get())));
    EXPECT_EQ(reads, 0u);

    // From the newest tip, a question explores only down to its level.
    AncestrySearch newest = search(graph, {k_chain});
    EXPECT_TRUE(newest.contains(walked(k_chain - 10, graph.get())));
    EXPECT_EQ(newest.commits_explored(), 10u);
    EXPECT_EQ(reads, 0u);
}

// Without a graph the dates order the search: it goes a day below the
// question, not through the whole chain, and reads each commit once.
TEST_F(ChainSearch, WithoutAGraphTheSearchGoesADayBelowTheQuestion)
{
    AncestrySearch newest = search(nullptr, {k_chain});
    EXPECT_EQ(reads, 1u) << "the tip is read for its date";
    // Down to the question, a day of commits below it, and the first commit
    // past that day, read for the date that stops the search.
    const std::size_t a_day = 24;
    EXPECT_TRUE(newest.contains(walked(k_chain - 10, nullptr)));
    EXPECT_EQ(reads, 1 + 10 + a_day + 1);
    EXPECT_TRUE(newest.contains(walked(k_chain - 12, nullptr)));
    EXPECT_EQ(reads, 1 + 12 + a_day + 1);
    EXPECT_TRUE(newest.contains(walked(1, nullptr)));
    EXPECT_EQ(reads, std::size_t{k_chain});
    EXPECT_FALSE(newest.contains({id_of(std::string(40, 'f')), std::nullopt, std::nullopt}));
    EXPECT_EQ(reads, std::size_t{k_chain});
}

// A tip's position given by the caller is the one the search paints from:
// c150 given at c50's position contains c40 and not c100. A position
// outside the graph is not taken; the tip is looked up instead.
TEST_F(ChainSearch, TakesTheTipPositionsTheCallerKnows)
{
    const auto graph = lib_git::shared_graph(
        CommitGraph::load(repo.git_dir() / "objects", lib_git::HashAlgorithm::Sha1));
    ASSERT_TRUE(graph);
    const auto position = [&](int n) { return *graph->position_of(ids.at(n)); };
    const std::vector<ObjectId> tip = {ids.at(150)};
    const auto with_known = [&](std::uint32_t known) {
        return AncestrySearch(std::make_unique<CountingReader>(commits, reads), graph, {}, tip,
                              {{ids.at(150), known}});
    };
    AncestrySearch given = with_known(position(50));
    EXPECT_TRUE(given.contains(walked(40, graph.get())));
    EXPECT_FALSE(given.contains(walked(100, graph.get())));

    AncestrySearch outside = with_known(graph->size());
    EXPECT_TRUE(outside.contains(walked(100, graph.get())));
    EXPECT_EQ(reads, 0u);
}

// Thousands of tips, as many remote-tracking refs give, naming a few
// commits each, some of them outside the graph: looked up as one batch, they
// paint what the same tips painted one by one do.
TEST_F(ChainSearch, ManyTipsPaintAsFewDo)
{
    const auto graph = lib_git::shared_graph(
        CommitGraph::load(repo.git_dir() / "objects", lib_git::HashAlgorithm::Sha1));
    ASSERT_TRUE(graph);
    const ObjectId outside = id_of(std::string(40, 'e'));
    commits[outside] = {{ids.at(120)}, k_first_date};
    std::vector<ObjectId> few = {ids.at(30), ids.at(90), outside};
    std::vector<ObjectId> many;
    while (many.size() < 5000) many.insert(many.end(), few.begin(), few.end());
    AncestrySearch one_by_one(std::make_unique<CountingReader>(commits, reads), graph, {}, few);
    AncestrySearch batch(std::make_unique<CountingReader>(commits, reads), graph, {}, many);
    for (int n : {1, 30, 31, 90, 91, 120, 121, k_chain}) {
        SCOPED_TRACE(n);
        const bool expected = n <= 120;
        EXPECT_EQ(one_by_one.contains(walked(n, graph.get())), expected);
        EXPECT_EQ(batch.contains(walked(n, graph.get())), expected);
    }
    EXPECT_TRUE(batch.contains({outside, std::nullopt, std::nullopt}));
    EXPECT_EQ(reads, 2u) << "the commit outside the graph, once by each search";
}

// Commits made since the graph was written, on top of c200, dated years
// before it: each gets its level from its parents, read once, and the
// search is exact whatever the dates say.
TEST_F(ChainSearch, CommitsTheGraphLacksTakeTheirLevelFromTheirParents)
{
    const auto graph = lib_git::shared_graph(
        CommitGraph::load(repo.git_dir() / "objects", lib_git::HashAlgorithm::Sha1));
    ASSERT_TRUE(graph);
    std::vector<ObjectId> newer;
    for (int n = 1; n <= 5; ++n) {
        newer.push_back(id_of(std::string(39, 'a') + char('0' + n)));
        commits[newer.back()] = {{n == 1 ? ids.at(k_chain) : newer[newer.size() - 2]},
                                 k_first_date - 10 * 365 * 24 * k_hour + n};
    }
    const std::vector<ObjectId> tip = {newer.back()};
    AncestrySearch search(std::make_unique<CountingReader>(commits, reads), graph, {}, tip);
    EXPECT_EQ(reads, newer.size()) << "down to the graph, each once";
    EXPECT_TRUE(search.contains(walked(k_chain, graph.get())));
    EXPECT_TRUE(search.contains({newer[1], std::nullopt, std::nullopt}));
    EXPECT_EQ(reads, newer.size());

    // A commit of its own on c200, newer than the tip's level allows.
    const ObjectId mine = id_of(std::string(39, 'b') + "1");
    commits[mine] = {{ids.at(k_chain)}, k_first_date + k_hour * (k_chain + 1)};
    EXPECT_FALSE(search.contains({mine, std::nullopt, std::nullopt}));
    EXPECT_EQ(reads, newer.size() + 1);
}

// In a damaged repository an object's name need not be its hash, so a
// commit outside the graph can name itself as its parent: the search ends.
TEST_F(ChainSearch, ACommitThatIsItsOwnAncestorEndsTheSearch)
{
    const auto graph = lib_git::shared_graph(
        CommitGraph::load(repo.git_dir() / "objects", lib_git::HashAlgorithm::Sha1));
    ASSERT_TRUE(graph);
    const ObjectId loop = id_of(std::string(40, 'c'));
    const ObjectId top = id_of(std::string(40, 'd'));
    commits[loop] = {{loop, ids.at(10)}, k_first_date};
    commits[top] = {{loop}, k_first_date};
    const std::vector<ObjectId> tip = {top};
    AncestrySearch search(std::make_unique<CountingReader>(commits, reads), graph, {}, tip);
    EXPECT_TRUE(search.contains({loop, std::nullopt, std::nullopt}));
    EXPECT_TRUE(search.contains(walked(10, graph.get())));
    EXPECT_FALSE(search.contains(walked(11, graph.get())));
    EXPECT_EQ(reads, 2u);
}

} // namespace
