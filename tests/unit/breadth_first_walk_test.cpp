/*
 * Checks the order and the failures of the breadth-first commit walk, then the two parsers that
 * supply its input: the parent lines of a commit and the shallow file. Histories come either from
 * a hand-written table or from a real repository built with git, and both reach the walk through a
 * reader that can log the ids it is asked for. A helper drains the walk into a list, which is
 * compared with the expected order. The repository tests walk the same history with and without a
 * commit-graph, and use the log to show which commits were read outside the graph.
 */
#include "harness.hpp"
#include "lib_git/breadth_first_walk.hpp"
#include "lib_git/shallow.hpp"
#include "library_values.hpp"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

using lib_git::BreadthFirstWalk;
using lib_git::CommitGraph;
using lib_git::ObjectId;
using lib_git::ParentReader;
using lib_git::Result;

using ParentMap = std::map<ObjectId, std::vector<ObjectId>>;

// Parents from a table; every id asked for is recorded, and an id the table
// lacks cannot be read.
class TableReader final : public ParentReader {
public:
    // The table is taken by value, so a walk that owns the reader owns its parents too. The log is
    // only borrowed: it must outlive the reader, and null turns recording off.
    TableReader(ParentMap parents, std::vector<ObjectId>* asked = nullptr)
        : m_parents(std::move(parents)), m_asked(asked)
    {
    }

    Result<void> read_parents(const ObjectId& id, std::vector<ObjectId>& parents) override
    {
        // Recorded before the lookup, so an id that cannot be read shows up in the log as well.
        if (m_asked) m_asked->push_back(id);
        auto found = m_parents.find(id);
        if (found == m_parents.end()) return lib_git::fail("missing " + id.hex());
        // Assignment replaces whatever the caller's list held, so parents of a commit read earlier
        // cannot leak into this one. On failure the list is left untouched.
        parents = found->second;
        return {};
    }

private:
    ParentMap m_parents;
    std::vector<ObjectId>* m_asked;
};

// The ids stay in the order the walk yielded them. A failure is kept beside them instead of
// replacing them, so a test can check what came out before the error.
struct Walked {
    std::vector<ObjectId> ids;
    bool failed = false;
};

// Runs a walk to its end, as the listing does: a walk error ends it.
Walked walk_all(BreadthFirstWalk& walk)
{
    Walked walked;
    for (;;) {
        // The result has two layers: an outer error means the walk failed, and an inner empty
        // value means it has reached its end. Both must be tested before the id is taken with the
        // double dereference below.
        auto next = walk.next();
        if (!next) {
            walked.failed = true;
            // The walk stays over after its error.
            auto after = walk.next();
            // The call after an error has to report a plain end, not the same error again. A
            // caller that keeps asking therefore stops.
            EXPECT_TRUE(after.has_value() && !after->has_value());
            return walked;
        }
        if (!next->has_value()) return walked;
        walked.ids.push_back(**next);
    }
}

// Commits named by one letter, for histories written out by hand.
ObjectId named(char name)
{
    // Every byte gets the letter, so different letters give different ids, and names_of can
    // recover the letter from the first byte alone.
    ObjectId id;
    id.bytes.fill(static_cast<std::uint8_t>(name));
    return id;
}

// The inverse of named, turning a walk into a short string such as "MPQSTR" that can be compared
// at a glance. It is meaningful only for ids that named made.
std::string names_of(const std::vector<ObjectId>& ids)
{
    std::string names;
    for (const ObjectId& id : ids) names += static_cast<char>(id.bytes[0]);
    return names;
}

struct OrderCase {
    const char* name;
    // "M:PQ" is commit M with the parents P then Q; "A" alone names a commit
    // that cannot be read. The first line's commit is the start.
    std::vector<std::string> history;
    // One letter for each shallow commit, in any order, since the test sorts them. Empty means the
    // history has no boundary.
    std::string shallow;
    // The letters in the order they are yielded. When the walk fails, these are the commits that
    // came out before the error.
    std::string expected;
    bool fails;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw contents of the struct.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class WalkOrder : public testing::TestWithParam<OrderCase> {};

// Turns the text of a case into a parent table and a shallow list, runs the walk without a graph,
// and checks both the order and whether it ended in an error.
TEST_P(WalkOrder, VisitsBreadthFirstOverAllParents)
{
    const OrderCase& c = GetParam();
    ParentMap parents;
    for (const std::string& line : c.history) {
        // "A" has length 1 and gets no table entry, so reading it fails. "A:" has length 2 and
        // goes on to get an entry with no parents, which makes it a root.
        if (line.size() < 2) continue;
        // The lookup creates the entry even when no parent follows. For "M:PQ" the key is M, and
        // the text from index 2, "PQ", gives the parents in their recorded order.
        auto& list = parents[named(line[0])];
        for (char parent : line.substr(2)) list.push_back(named(parent));
    }
    std::vector<ObjectId> shallow;
    for (char name : c.shallow) shallow.push_back(named(name));
    // The walk is handed its boundary in sorted order, the same form parse_shallow produces.
    std::sort(shallow.begin(), shallow.end());

    BreadthFirstWalk walk(std::make_unique<TableReader>(parents), nullptr, shallow,
                          named(c.history[0][0]));
    const Walked walked = walk_all(walk);
    EXPECT_EQ(names_of(walked.ids), c.expected);
    EXPECT_EQ(walked.failed, c.fails);
}

// In the merge example M queues P and Q, P queues S, Q queues T, and S queues R. T names R again,
// which is already seen, so the order is MPQSTR. In "missing_parent" B is next after A and cannot
// be read, so C is never yielded although it is readable. The lambda at the end turns the case
// names into test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Histories, WalkOrder,
    testing::Values(
        // The merge example: both parents before any grandparent.
        OrderCase{"merge_example", {"M:PQ", "P:S", "Q:T", "S:R", "T:R", "R:"}, "", "MPQSTR", false},
        OrderCase{"linear", {"C:B", "B:A", "A:"}, "", "CBA", false},
        OrderCase{"recorded_parent_order_not_name_order", {"M:ZA", "Z:", "A:"}, "", "MZA", false},
        OrderCase{"octopus", {"O:DBCA", "D:", "B:", "C:", "A:"}, "", "ODBCA", false},
        OrderCase{
            "breadth_not_depth", {"A:BC", "B:D", "C:E", "D:F", "E:", "F:"}, "", "ABCDEF", false},
        OrderCase{"shared_ancestor_once", {"A:BC", "B:D", "C:D", "D:"}, "", "ABCD", false},
        OrderCase{"parent_named_twice", {"A:BB", "B:"}, "", "AB", false},
        OrderCase{"two_roots", {"M:PQ", "P:", "Q:"}, "", "MPQ", false},
        // A shallow commit's parents are seen but never queued.
        OrderCase{"shallow_boundary", {"A:B", "B:C", "C:D"}, "B", "AB", false},
        OrderCase{"shallow_start", {"A:B", "B:"}, "A", "A", false},
        OrderCase{"shallow_parent_seen_first_stays_unqueued",
                  {"A:BC", "B:D", "C:D", "D:"},
                  "B",
                  "ABC",
                  false},
        OrderCase{"shallow_parent_queued_before",
                  {"A:BC", "B:D", "C:DE", "D:", "E:"},
                  "C",
                  "ABCD",
                  false},
        // A commit that cannot be read ends the walk before it is yielded.
        OrderCase{"missing_parent", {"A:BC", "C:"}, "", "A", true},
        OrderCase{"missing_grandparent", {"A:BC", "B:X", "C:"}, "", "ABC", true},
        OrderCase{"missing_start", {"A"}, "", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Wide enough that the queue is compacted while commits wait in it.
TEST(WalkQueue, WideHistoryKeepsItsOrder)
{
    // More than 256, so an index needs two bytes of the id: the last one, 9999, is 0x270F and
    // becomes 0x27 and 0x0F. The layer goes in a byte of its own, so equal indexes in different
    // layers do not collide.
    constexpr std::uint32_t k_width = 10000;
    auto numbered = [](std::uint32_t layer, std::uint32_t i) {
        ObjectId id;
        id.bytes[0] = static_cast<std::uint8_t>(layer);
        id.bytes[1] = static_cast<std::uint8_t>(i >> 8);
        id.bytes[2] = static_cast<std::uint8_t>(i);
        return id;
    };
    // The start has k_width parents, each with one parent of its own.
    ParentMap parents;
    const ObjectId start = numbered(9, 0);
    std::vector<ObjectId> expected{start};
    // While the first layer is being taken from the queue, each of its commits adds one of the
    // second, so thousands of commits are waiting throughout.
    for (std::uint32_t i = 0; i < k_width; ++i) {
        parents[start].push_back(numbered(1, i));
        parents[numbered(1, i)] = {numbered(2, i)};
        parents[numbered(2, i)] = {};
        expected.push_back(numbered(1, i));
    }
    // The second layer is appended only after the whole first one, which gives 20001 expected ids
    // with the start.
    for (std::uint32_t i = 0; i < k_width; ++i) expected.push_back(numbered(2, i));

    BreadthFirstWalk walk(std::make_unique<TableReader>(parents), nullptr, {}, start);
    const Walked walked = walk_all(walk);
    EXPECT_FALSE(walked.failed);
    EXPECT_TRUE(walked.ids == expected);
}

using test_support::id_of;

// A repository with merges and an octopus, its parents as git reports them.
class GraphWalkTest : public testing::Test {
protected:
    // Parents are created before their children because a commit names its parents by id. The
    // octopus has four parents, more than the two a commit-graph record holds directly, so the
    // graph's extra edge list is exercised too.
    GraphWalkTest() : repo(dir.path() / "repo")
    {
        const std::string root = commit("root", {});
        const std::string a = commit("a", {root});
        const std::string b = commit("b", {a});
        const std::string c = commit("c", {root});
        const std::string d = commit("d", {c});
        const std::string merge = commit("merge", {b, d});
        const std::string e = commit("e", {a});
        const std::string octopus = commit("octopus", {merge, e, c, root});
        tip = commit("tip", {octopus, b});
        // Tests add their own starts at the end and refer to these by index: the split chain test
        // takes the merge as element 2.
        starts = {tip, octopus, merge, d, root};
        // The graph is written with --reachable, which starts from the refs. Without this ref none
        // of the commits would be in it.
        repo.git({"update-ref", "refs/heads/main", tip});
    }

    std::string commit(const std::string& message, const std::vector<std::string>& parents)
    {
        return repo.commit_tree(message, parents);
    }

    // Asks git again on each call, so commits a test has made since the fixture was built are
    // included.
    ParentMap parents_by_git()
    {
        ParentMap parents;
        for (const auto& [id, list] : test_support::parents_by_git(repo)) {
            auto& ids = parents[id_of(id)];
            for (const std::string& parent : list) ids.push_back(id_of(parent));
        }
        return parents;
    }

    // Passing no graph gives the reference walk, whose parents all come from the table. With a
    // graph, the ids left in the log are those the walk had to ask the reader for.
    std::vector<ObjectId> walk_from(const std::string& start, std::optional<CommitGraph> graph,
                                    std::vector<ObjectId>* asked)
    {
        BreadthFirstWalk walk(std::make_unique<TableReader>(parents_by_git(), asked),
                              lib_git::shared_graph(std::move(graph)), {}, id_of(start));
        const Walked walked = walk_all(walk);
        EXPECT_FALSE(walked.failed);
        return walked.ids;
    }

    // The walk from every start is the same with `graph` as without one, and
    // reads no parents from objects for the commits the graph holds.
    void expect_same_walks(const std::optional<CommitGraph>& graph_template,
                           const std::function<std::optional<CommitGraph>()>& make_graph)
    {
        // The fatal assertion leaves only this helper, not the test that called it. The template
        // is used for lookups alone; each walk takes over a graph of its own, which is why a maker
        // is passed as well.
        ASSERT_TRUE(graph_template.has_value());
        for (const std::string& start : starts) {
            std::vector<ObjectId> asked;
            const auto without = walk_from(start, std::nullopt, nullptr);
            const auto with = walk_from(start, make_graph(), &asked);
            EXPECT_EQ(with, without) << start;
            // Keeps two empty walks from counting as equal.
            EXPECT_FALSE(without.empty());
            for (const ObjectId& id : asked)
                EXPECT_FALSE(graph_template->position_of(id).has_value()) << id.hex();
        }
    }

    std::filesystem::path objects() { return repo.git_dir() / "objects"; }

    // Declared before the repository, which lives inside it: members are built in this order and
    // destroyed in reverse.
    test_support::TempDir dir;
    test_support::GitRepo repo;
    std::string tip;
    std::vector<std::string> starts;
};

TEST_F(GraphWalkTest, SingleGraphGivesTheSameOrderWithoutReadingObjects)
{
    repo.git({"commit-graph", "write", "--reachable"});
    const auto graph = CommitGraph::load(objects(), lib_git::HashAlgorithm::Sha1);
    expect_same_walks(graph,
                      [&] { return CommitGraph::load(objects(), lib_git::HashAlgorithm::Sha1); });
}

TEST_F(GraphWalkTest, CommitsNewerThanTheGraphAreReadFromObjects)
{
    // The graph has to be written before the two commits below are made, or it would hold them and
    // nothing would be read from objects.
    repo.git({"commit-graph", "write", "--reachable"});
    const std::string newer = commit("newer", {tip});
    starts.push_back(commit("newest", {newer, tip}));
    repo.git({"update-ref", "refs/heads/main", starts.back()});
    const auto graph = CommitGraph::load(objects(), lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(graph.has_value());

    std::vector<ObjectId> asked;
    walk_from(starts.back(), CommitGraph::load(objects(), lib_git::HashAlgorithm::Sha1), &asked);
    // The walk starts at the newest commit and then takes its first parent, both unknown to the
    // graph. The old tip and everything below it come from the graph, so exactly these two ids are
    // logged, in that order.
    EXPECT_EQ(asked, (std::vector<ObjectId>{id_of(starts.back()), id_of(newer)}));
    expect_same_walks(graph,
                      [&] { return CommitGraph::load(objects(), lib_git::HashAlgorithm::Sha1); });
}

TEST_F(GraphWalkTest, SplitChainGivesTheSameOrder)
{
    repo.git({"commit-graph", "write", "--reachable", "--split"});
    // Both parents lie in the layer already written, so the new layer's record has to refer to
    // commits in the one below it.
    starts.push_back(commit("top", {tip, starts[2]}));
    repo.git({"update-ref", "refs/heads/main", starts.back()});
    repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
    const auto graph = CommitGraph::load(objects(), lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(graph.has_value());
    // Confirms that git really left two layers. With a single one the rest would only repeat the
    // single graph test.
    EXPECT_EQ(graph->layer_count(), 2u);
    expect_same_walks(graph,
                      [&] { return CommitGraph::load(objects(), lib_git::HashAlgorithm::Sha1); });
}

// A record whose parents point outside the graph is read from the commit
// object instead, and the order does not change.
TEST_F(GraphWalkTest, DamagedRecordFallsBackToTheObject)
{
    repo.git({"commit-graph", "write", "--reachable"});
    const std::string text = test_support::read_file(objects() / "info" / "commit-graph");
    std::vector<std::uint8_t> file(text.begin(), text.end());
    const lib_git::Bytes intact = file;
    const auto graph =
        CommitGraph::from_files(std::span(&intact, 1), {}, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(graph.has_value());

    // The commit data chunk is the one whose table entry says "CDAT".
    std::size_t data = 0;
    // The chunk table follows an 8-byte header. An entry is 12 bytes, a 4-byte name and an 8-byte
    // offset, and a zero name ends the table.
    for (std::size_t entry = 8; lib_git::load_be32(&file[entry]) != 0; entry += 12)
        if (std::memcmp(&file[entry], "CDAT", 4) == 0) data = lib_git::load_be64(&file[entry + 4]);
    // An offset of zero means the chunk was not found, and the write below would then land at the
    // wrong place.
    ASSERT_NE(data, 0u);
    const std::uint32_t damaged = *graph->position_of(id_of(tip));
    // A SHA-1 record takes 36 bytes and starts with the 20-byte tree id, so offset 20 is the first
    // parent's position. It becomes 0x6f6f6f6f, far beyond the nine commits here.
    for (int i = 0; i < 4; ++i) file[data + damaged * 36 + 20 + i] = 0x6f;

    std::vector<ObjectId> asked;
    const lib_git::Bytes bytes = file;
    const auto with = walk_from(
        tip, CommitGraph::from_files(std::span(&bytes, 1), {}, lib_git::HashAlgorithm::Sha1),
        &asked);
    EXPECT_EQ(with, walk_from(tip, std::nullopt, nullptr));
    // Only the damaged commit is read from its object; its ancestors still come from the graph.
    EXPECT_EQ(asked, std::vector<ObjectId>{id_of(tip)});
}

// Parsing needs a complete tree line and takes the parent lines straight after it. What follows
// them is not required: the case that ends after its parent line is accepted, while a tree or
// parent line without its newline is rejected.
TEST(CommitParents, ReadsTheParentLinesOnly)
{
    const std::string tree = "tree " + std::string(40, '1') + "\n";
    const std::string p1 = std::string(40, 'a'), p2 = std::string(40, 'B');
    const std::string author = "author A <a@b> 1 +0000\ncommitter C <c@d> 1 +0000\n\nmsg\n";
    struct Case {
        const char* name;
        std::string commit;
        std::vector<std::string> parents; // empty with fails: rejected
        bool fails;
    };
    const Case cases[] = {
        {"root", tree + author, {}, false},
        {"one", tree + "parent " + p1 + "\n" + author, {p1}, false},
        {"two_in_order", tree + "parent " + p2 + "\nparent " + p1 + "\n" + author, {p2, p1}, false},
        {"nothing_after_parents", tree + "parent " + p1 + "\n", {p1}, false},
        {"no_tree", "parent " + p1 + "\n" + author, {}, true},
        {"tree_not_hex", "tree " + std::string(40, 'x') + "\n" + author, {}, true},
        {"tree_line_cut", "tree " + std::string(40, '1'), {}, true},
        {"parent_not_hex", tree + "parent " + std::string(39, 'a') + "\n" + author, {}, true},
        {"parent_line_cut", tree + "parent " + p1, {}, true},
        {"empty", "", {}, true},
    };
    for (const Case& c : cases) {
        // The list starts with one stale id, so the root case, which expects no parents, also
        // shows that old contents are cleared.
        std::vector<ObjectId> parents{ObjectId{}};
        const std::vector<std::uint8_t> bytes(c.commit.begin(), c.commit.end());
        const auto parsed =
            lib_git::parse_commit_parents(bytes, parents, lib_git::HashAlgorithm::Sha1);
        ASSERT_EQ(parsed.has_value(), !c.fails) << c.name;
        if (c.fails) {
            EXPECT_EQ(parsed.error().message, "object parsing failed") << c.name;
            continue;
        }
        std::vector<std::string> hex;
        for (const ObjectId& id : parents) hex.push_back(id.hex());
        std::vector<std::string> expected;
        // The expected ids go through id_of and hex() like the parsed ones, so the upper-case
        // digits of the second parent do not cause a mismatch.
        for (const std::string& p : c.parents) expected.push_back(id_of(p).hex());
        EXPECT_EQ(hex, expected) << c.name;
    }
}

TEST(Shallow, ParsesOneIdPerLine)
{
    const std::string a(40, 'a'), b(40, 'b');
    // Empty content is a valid file with no ids, while a lone newline is an empty line and is
    // rejected below.
    EXPECT_EQ(lib_git::parse_shallow("", lib_git::HashAlgorithm::Sha1)->size(), 0u);
    // Sorted for lookup, duplicates dropped, CRLF line ends accepted.
    const auto ids =
        lib_git::parse_shallow(b + "\n" + a + "\r\n" + b + "\n", lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, (std::vector<ObjectId>{id_of(a), id_of(b)}));
    // The last line may lack its newline.
    EXPECT_EQ(lib_git::parse_shallow(a, lib_git::HashAlgorithm::Sha1)->size(), 1u);

    // In turn: a blank line after a good one, a blank line alone, 39 digits, 41 digits, a
    // character that is not hex, and a leading space. One bad line rejects the whole content, even
    // when a good id precedes it.
    const std::string bad_lines[] = {
        a + "\n\n",    "\n", a.substr(1) + "\n", a + "0\n", std::string(39, 'a') + "z\n",
        " " + a + "\n"};
    for (const std::string& content : bad_lines) {
        const auto parsed = lib_git::parse_shallow(content, lib_git::HashAlgorithm::Sha1);
        ASSERT_FALSE(parsed.has_value()) << content;
        EXPECT_EQ(parsed.error().message,
                  "Could not decode a line in shallow file as hex-encoded object hash");
    }
}

TEST(Shallow, ReadsTheFileOfTheCommonDirectory)
{
    test_support::TempDir dir;
    // No file: no boundary.
    auto none = lib_git::read_shallow(dir.path(), lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    test_support::write_file(dir.path() / "shallow", std::string(40, 'c') + "\n");
    auto one = lib_git::read_shallow(dir.path(), lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(*one, std::vector<ObjectId>{id_of(std::string(40, 'c'))});

    // A file that is there but cannot be read.
    std::filesystem::remove(dir.path() / "shallow");
    // A directory under the file's name cannot be read as a file even by root, whom permission
    // bits would not stop. The result must be an error and not the empty list that a missing file
    // gives.
    std::filesystem::create_directory(dir.path() / "shallow");
    auto unreadable = lib_git::read_shallow(dir.path(), lib_git::HashAlgorithm::Sha1);
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().message, "Could not open shallow file for reading");
}

} // namespace
