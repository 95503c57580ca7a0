/*
 * Checks the lib_git commit-graph reader against files that git itself writes. A history is built
 * with plain git commits and a ref is moved onto its tip, so that `commit-graph write --reachable`
 * finds the commits. The result is then loaded from the object directory or handed over as bytes
 * in memory. Intact graphs are compared with the parent lists git reports. The other tests
 * overwrite chosen bytes through the big-endian helpers, or remove or swap layers, and check how
 * much stays usable: no graph, a graph without one record, or a chain without its top layer.
 */
#include "harness.hpp"
#include "lib_git/commit_graph.hpp"
#include "library_values.hpp"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using lib_git::Bytes;
using lib_git::CommitGraph;
using lib_git::ObjectId;

using ParentMap = std::map<std::string, std::vector<std::string>>;
using test_support::parents_by_git;

using test_support::id_of;

std::vector<std::uint8_t> to_bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The graph's view of every commit git knows, and the check that it agrees.
void expect_graph_matches(const CommitGraph& graph, const ParentMap& expected)
{
    // Reused for each commit, so parents_of has to replace the old content: positions left over
    // from the previous commit would make the list comparison fail.
    std::vector<std::uint32_t> positions;
    for (const auto& [id, parents] : expected) {
        const auto position = graph.position_of(id_of(id));
        // A failed ASSERT leaves this helper, not the calling test, which goes on with its next
        // statement.
        ASSERT_TRUE(position.has_value()) << id;
        ASSERT_LT(*position, graph.size());
        EXPECT_EQ(graph.id_at(*position).hex(), id);
        ASSERT_TRUE(graph.parents_of(*position, positions)) << id;
        std::vector<std::string> actual;
        for (std::uint32_t parent : positions) actual.push_back(graph.id_at(parent).hex());
        // Compares order as well as content, since the first parent of a merge is distinct from
        // the others. A root has to give an empty list.
        EXPECT_EQ(actual, parents) << id;
    }
}

// A small history with every parent shape the graph stores: roots, single
// parents, a merge and an octopus merge (whose parents from the second on
// live in the extra-edge list).
class History {
public:
    explicit History(const std::filesystem::path& path,
                     lib_git::HashAlgorithm hash = lib_git::HashAlgorithm::Sha1)
        : repo(path, {"--object-format=" + std::string(lib_git::hash_name(hash))})
    {
        // Parents have to be created before their children, because a commit's id is computed over
        // its parents' ids.
        root = commit("root", {});
        a = commit("a", {root});
        b = commit("b", {a});
        c = commit("c", {root});
        merge = commit("merge", {b, c});
        d = commit("d", {root});
        e = commit("e", {a});
        octopus = commit("octopus", {merge, d, e, c});
        // The octopus reaches the other seven commits through its parents, so this one ref is
        // enough for `--reachable` to put all eight into a graph.
        repo.git({"update-ref", "refs/heads/main", octopus});
    }

    // Moves no ref here. A commit made later stays out of a `--reachable` graph until the test
    // points refs/heads/main at it.
    std::string commit(const std::string& message, const std::vector<std::string>& parents)
    {
        return repo.commit_tree(message, parents);
    }

    std::filesystem::path info() const { return repo.git_dir() / "objects" / "info"; }

    // Declared ahead of the ids because members are initialized in this order and the constructor
    // body needs a working repository to fill them.
    test_support::GitRepo repo;
    std::string root, a, b, c, merge, d, e, octopus;
};

class CommitGraphTest : public testing::Test {
protected:
    // Passes no hash, so the repository uses SHA-1. The damage tests depend on that: ids take 20
    // bytes and commit records 20 + 16 = 36.
    CommitGraphTest() : history(dir.path() / "repo") {}

    // A single graph file written by git, read into memory for damage tests.
    std::vector<std::uint8_t> single_file()
    {
        history.repo.git({"commit-graph", "write", "--reachable"});
        return to_bytes(test_support::read_file(history.info() / "commit-graph"));
    }

    // Has to stay before `history`: the directory must exist when the repository is created in it,
    // and is destroyed after it.
    test_support::TempDir dir;
    History history;
};

// The graph of `objects` loaded twice: looked up through reads of its
// files throughout, and through its mappings alone. Both must give the same
// levels and dates; the caller checks the rest of each.
std::vector<CommitGraph> load_read_and_mapped(const std::filesystem::path& objects,
                                              lib_git::HashAlgorithm hash)
{
    std::vector<CommitGraph> graphs;
    for (const std::uint8_t reads : {std::uint8_t{255}, std::uint8_t{0}}) {
        auto graph =
            CommitGraph::load(objects, hash, {.after_chain_read = {}, .reads_per_window = reads});
        // A load that fails adds nothing, so callers must check that two graphs came back before
        // they trust a loop over the result.
        if (graph) graphs.push_back(std::move(*graph));
    }
    // With one load missing there is nothing to compare, and graphs[1] would not exist.
    if (graphs.size() == 2) {
        for (std::uint32_t position = 0; position < graphs[0].size(); ++position) {
            EXPECT_EQ(graphs[0].generation_of(position), graphs[1].generation_of(position));
            EXPECT_EQ(graphs[0].commit_date_of(position), graphs[1].commit_date_of(position));
        }
    }
    return graphs;
}

// The graphs git writes in a repository of either hash; read as the other
// hash, the same files are no graph at all.
class CommitGraphOfHash : public testing::TestWithParam<lib_git::HashAlgorithm> {
protected:
    CommitGraphOfHash() : history(dir.path() / "repo", GetParam()) {}

    void expect_other_hash_reads_no_graph()
    {
        const auto other = GetParam() == lib_git::HashAlgorithm::Sha1
                               ? lib_git::HashAlgorithm::Sha256
                               : lib_git::HashAlgorithm::Sha1;
        // The object directory stays the same and only the requested hash differs, so a graph must
        // have been written first for the refusal to mean anything.
        EXPECT_FALSE(CommitGraph::load(history.repo.git_dir() / "objects", other));
    }

    test_support::TempDir dir;
    History history;
};

TEST_P(CommitGraphOfHash, SingleFileWrittenByGitMatchesTheHistory)
{
    history.repo.git({"commit-graph", "write", "--reachable"});
    const auto graphs = load_read_and_mapped(history.repo.git_dir() / "objects", GetParam());
    ASSERT_EQ(graphs.size(), 2u);
    // Taken before the extra commit below is made, so the expected map holds just the commits the
    // graph was written from.
    const ParentMap expected = parents_by_git(history.repo);
    // Made after the write, so its object exists in the repository while the graph has no entry
    // for it. The lookup must report that as absent, not as a neighbouring position.
    const std::string outside = history.commit("not in the graph", {history.octopus});
    for (const CommitGraph& graph : graphs) {
        EXPECT_EQ(graph.layer_count(), 1u);
        EXPECT_EQ(graph.size(), expected.size());
        expect_graph_matches(graph, expected);
        EXPECT_FALSE(graph.position_of(id_of(outside)).has_value());
    }
    expect_other_hash_reads_no_graph();
}

TEST_P(CommitGraphOfHash, SplitChainWrittenByGitMatchesTheHistory)
{
    history.repo.git({"commit-graph", "write", "--reachable", "--split"});
    // Both parents lie in the layer already written, so reading this commit's parents has to cross
    // from the upper layer into the lower one.
    const std::string top = history.commit("top", {history.octopus, history.d});
    history.repo.git({"update-ref", "refs/heads/main", top});
    // `no-merge` keeps git from folding the small new layer into the old one. The result is a base
    // of eight commits and a top layer of one, which gives the two layers and nine commits checked
    // below.
    history.repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});

    const auto graphs = load_read_and_mapped(history.repo.git_dir() / "objects", GetParam());
    ASSERT_EQ(graphs.size(), 2u);
    const ParentMap expected = parents_by_git(history.repo);
    for (const CommitGraph& graph : graphs) {
        EXPECT_EQ(graph.layer_count(), 2u);
        EXPECT_EQ(graph.size(), expected.size());
        expect_graph_matches(graph, expected);
    }
    expect_other_hash_reads_no_graph();
}

INSTANTIATE_TEST_SUITE_P(Hashes, CommitGraphOfHash,
                         testing::Values(lib_git::HashAlgorithm::Sha1,
                                         lib_git::HashAlgorithm::Sha256),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, and the names must differ within the suite.
                             return std::string(lib_git::hash_name(info.param));
                         });

TEST_F(CommitGraphTest, NoGraphFilesMeansNoGraph)
{
    EXPECT_FALSE(CommitGraph::load(history.repo.git_dir() / "objects", lib_git::HashAlgorithm::Sha1)
                     .has_value());
}

// The chunk table entry of a chunk in a file git wrote.
std::size_t chunk_entry(const std::vector<std::uint8_t>& file, const char* name)
{
    // The table starts after the 8-byte header. An entry has 12 bytes, a 4-byte id and an 8-byte
    // offset, and a zero id ends the table. The result is where the entry lies, not where the
    // chunk lies, so tests can overwrite the id at +0 or the offset at +4.
    for (std::size_t entry = 8; lib_git::load_be32(&file.at(entry)) != 0; entry += 12)
        if (std::memcmp(&file[entry], name, 4) == 0) return entry;
    throw std::runtime_error(std::string("git wrote no chunk ") + name);
}

std::size_t chunk_offset(const std::vector<std::uint8_t>& file, const char* name)
{
    return lib_git::load_be64(&file[chunk_entry(file, name) + 4]);
}

std::size_t chunk_size(const std::vector<std::uint8_t>& file, const char* name)
{
    const std::size_t entry = chunk_entry(file, name);
    // The table stores no sizes: a chunk ends where the next entry's chunk starts. That offset is
    // at 12 + 4 = 16 from this entry. For the last chunk it comes from the terminating entry,
    // which holds the end of the chunk data.
    return lib_git::load_be64(&file[entry + 16]) - lib_git::load_be64(&file[entry + 4]);
}

// The terminating entry of the chunk table.
std::size_t terminator_entry(const std::vector<std::uint8_t>& file)
{
    // Byte 6 of the header counts the chunks without the terminator. With five chunks the
    // terminator is at 8 + 12 * 5 = 68.
    return 8 + 12 * file[6];
}

void store_be32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value)
{
    // Writes the high byte first: 0x10000 becomes 00 01 00 00. The bounds-checked at() throws if a
    // test aims past the end, so a wrong offset shows up as a test error.
    for (int i = 0; i < 4; ++i) file.at(at + i) = std::uint8_t(value >> (24 - 8 * i));
}

void store_be64(std::vector<std::uint8_t>& file, std::size_t at, std::uint64_t value)
{
    store_be32(file, at, std::uint32_t(value >> 32));
    store_be32(file, at + 4, std::uint32_t(value));
}

// One way to spoil a good file. The name becomes part of the test name, so it has to be a valid
// and unique identifier; the function edits the bytes in place and may also shrink them.
struct Damage {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> apply;
};

// GoogleTest finds this overload by argument lookup and prints the name in place of a dump of the
// object's bytes.
void PrintTo(const Damage& d, std::ostream* os)
{
    *os << d.name;
}

// Takes the parameter through WithParamInterface because TestWithParam would bring in a second
// testing::Test base beside the one from CommitGraphTest.
class DamagedFile : public CommitGraphTest, public testing::WithParamInterface<Damage> {};

// Each damage makes the file unusable: parsing fails, and a graph built on
// it does not exist.
TEST_P(DamagedFile, IsRejected)
{
    std::vector<std::uint8_t> file = single_file();
    // Shows that the file was good before the damage, so the rejection below can be put down to
    // that one change.
    ASSERT_TRUE(lib_git::parse_commit_graph_file(file, lib_git::HashAlgorithm::Sha1).has_value());
    GetParam().apply(file);
    EXPECT_FALSE(lib_git::parse_commit_graph_file(file, lib_git::HashAlgorithm::Sha1).has_value());
    // Taken after the damage, because some damages change the size of the vector and an earlier
    // view would keep the old length.
    const Bytes bytes = file;
    // The empty list of names asks for a single graph instead of a chain.
    EXPECT_FALSE(CommitGraph::from_files(std::span(&bytes, 1), {}, lib_git::HashAlgorithm::Sha1)
                     .has_value());
}

// Header bytes: 0 to 3 signature, 4 version, 5 hash version, 6 chunk count, 7 number of base
// layers. A count of 255 puts the terminator at 8 + 12 * 255 = 3068, beyond this small file. A
// count of 1 expects the terminator at 20, where a real chunk id stands. Cutting 40 bytes takes
// more than the 20-byte trailing checksum and so reaches the chunk data.
INSTANTIATE_TEST_SUITE_P(
    Header, DamagedFile,
    testing::Values(Damage{"signature", [](auto& f) { f[0] = 'X'; }},
                    Damage{"version", [](auto& f) { f[4] = 2; }},
                    Damage{"sha256_hash_version", [](auto& f) { f[5] = 2; }},
                    Damage{"base_count_without_base_chunk", [](auto& f) { f[7] = 1; }},
                    Damage{"chunk_count_past_the_file", [](auto& f) { f[6] = 255; }},
                    Damage{"chunk_count_short_of_the_table", [](auto& f) { f[6] = 1; }},
                    Damage{"truncated_to_the_header", [](auto& f) { f.resize(8); }},
                    Damage{"truncated_inside_a_chunk", [](auto& f) { f.resize(f.size() - 40); }},
                    Damage{"empty", [](auto& f) { f.clear(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// These damages keep the header intact and change the chunk table or the chunks. Where possible an
// edit leaves the other sizes consistent, so that one particular check has to catch it. Keep that
// in mind when changing an offset here.
INSTANTIATE_TEST_SUITE_P(
    Chunks, DamagedFile,
    testing::Values(
        Damage{"offset_inside_the_table",
               [](auto& f) { store_be64(f, chunk_entry(f, "OIDF") + 4, 0); }},
        Damage{"offset_past_the_end",
               [](auto& f) { store_be64(f, chunk_entry(f, "OIDL") + 4, f.size() + 100); }},
        Damage{"offset_overflowing",
               [](auto& f) { store_be64(f, chunk_entry(f, "CDAT") + 4, ~0ull); }},
        // Between two optional chunks, so that the sizes of the required ones hold.
        Damage{"offsets_descending",
               [](auto& f) {
                   // EDGE follows GDA2 in the table, so a start four bytes before GDA2's makes the
                   // offsets run backwards.
                   store_be64(f, chunk_entry(f, "EDGE") + 4, chunk_offset(f, "GDA2") - 4);
               }},
        Damage{"fanout_missing",
               [](auto& f) { std::memcpy(&f[chunk_entry(f, "OIDF")], "XXXX", 4); }},
        Damage{"commit_data_missing",
               [](auto& f) { std::memcpy(&f[chunk_entry(f, "CDAT")], "XXXX", 4); }},
        // Optional chunks, so that only the table check can catch these.
        Damage{"chunk_twice", [](auto& f) { std::memcpy(&f[chunk_entry(f, "EDGE")], "GDA2", 4); }},
        Damage{"terminating_id_too_early",
               [](auto& f) { std::memset(&f[chunk_entry(f, "GDA2")], 0, 4); }},
        Damage{"terminator_with_an_id",
               [](auto& f) { std::memcpy(&f[terminator_entry(f)], "XXXX", 4); }},
        Damage{"fanout_not_monotonic",
               [](auto& f) { store_be32(f, chunk_offset(f, "OIDF"), 0x10000); }},
        Damage{"count_larger_than_the_lookup",
               [](auto& f) {
                   // The fanout has 256 entries of four bytes, each counting the ids whose first
                   // byte is at most its index. The last one, at 255 * 4 = 1020, is therefore the
                   // total number of commits.
                   const std::size_t last = chunk_offset(f, "OIDF") + 255 * 4;
                   store_be32(f, last, lib_git::load_be32(&f[last]) + 1);
               }},
        // The bytes of one commit record handed to the next chunk.
        Damage{"commit_data_one_record_short",
               [](auto& f) {
                   // Commit data ends where GDA2 begins, so moving that start back by one 36-byte
                   // record leaves 7 * 36 = 252 bytes for eight commits.
                   store_be64(f, chunk_entry(f, "GDA2") + 4, chunk_offset(f, "GDA2") - 36);
               }},
        // One commit less, with commit data to match: only the lookup is off.
        Damage{"lookup_longer_than_the_count",
               [](auto& f) {
                   const std::size_t fanout = chunk_offset(f, "OIDF");
                   const std::uint32_t count = lib_git::load_be32(&f[fanout + 255 * 4]);
                   // The ids are sorted, so the last one has the highest first byte. The fanout
                   // entries from that byte on are the ones that count it.
                   const std::uint8_t last_first_byte =
                       f[chunk_offset(f, "OIDL") + (count - 1) * 20];
                   // Lowers just those entries, from 8 to 7 here. The fanout stays monotonic and
                   // reads like a correct one for a list without the last id.
                   for (int i = last_first_byte; i < 256; ++i)
                       store_be32(f, fanout + 4 * i, count - 1);
                   // Shortens the commit data to seven records as well. The lookup still holds 8 *
                   // 20 = 160 bytes where seven commits need 140.
                   store_be64(f, chunk_entry(f, "GDA2") + 4, chunk_offset(f, "GDA2") - 36);
               }}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged commit record leaves the file usable; only that record reports
// damage, and the walk reads the commit object instead.
TEST_F(CommitGraphTest, DamagedParentRecordsAreReported)
{
    std::vector<std::uint8_t> file = single_file();
    // A view of the vector's memory, not a copy: the edits made to `file` further down are seen by
    // the graph built here. The vector must therefore keep its buffer for the rest of the test.
    const Bytes bytes = file;
    const auto graph =
        CommitGraph::from_files(std::span(&bytes, 1), {}, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(graph.has_value());
    const std::uint32_t merge = *graph->position_of(id_of(history.merge));
    const std::uint32_t octopus = *graph->position_of(id_of(history.octopus));
    const std::size_t data = chunk_offset(file, "CDAT");
    const std::size_t edges = chunk_offset(file, "EDGE");
    // A record starts with the 20-byte tree id, followed by two 4-byte parent words. For position
    // 2 the second word is at 2 * 36 + 20 + 4 = 96 within the commit data. Positions index the
    // records directly because there is a single layer.
    auto parent_word = [&](std::uint32_t position, int which) {
        return data + position * 36 + 20 + 4 * which;
    };
    std::vector<std::uint32_t> parents;
    ASSERT_TRUE(graph->parents_of(octopus, parents));
    ASSERT_EQ(parents.size(), 4u);
    // With more than two parents, the second word has its high bit set and the other bits give an
    // index into the extra-edge list. The mask leaves that index.
    const std::uint32_t edge_index =
        lib_git::load_be32(&file[parent_word(octopus, 1)]) & 0x7fffffff;

    struct Case {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        std::uint32_t position;
    };
    // graph->size() is the first position that does not exist, so it tests the bound exactly. The
    // octopus keeps d, e and c in the extra-edge list, which makes edge_index + 2 its last entry,
    // the one with the end flag.
    const Case cases[] = {
        {"first parent past the commits", parent_word(merge, 0), graph->size(), merge},
        {"first parent with the edge flag", parent_word(merge, 0), 0x80000001, merge},
        {"second parent past the commits", parent_word(merge, 1), graph->size() + 5, merge},
        {"extra-edge index past the list", parent_word(octopus, 1), 0x80000000 | 1000, octopus},
        {"extra edge past the commits", edges + 4 * edge_index, graph->size(), octopus},
        // Without the flag on the last entry the run reaches the chunk's end.
        {"extra-edge list without its last flag", edges + 4 * (edge_index + 2),
         lib_git::load_be32(&file[edges + 4 * (edge_index + 2)]) & 0x7fffffff, octopus},
    };
    const std::vector<std::uint8_t> intact = file;
    const std::size_t edge_count = chunk_size(file, "EDGE") / 4;
    for (const Case& c : cases) {
        // Undoes the previous case. The sizes are equal, so the assignment reuses the buffer and
        // the graph's view stays valid.
        file = intact;
        store_be32(file, c.at, c.value);
        EXPECT_FALSE(graph->parents_of(c.position, parents)) << c.name;
        // The other records stay readable.
        const std::uint32_t root = *graph->position_of(id_of(history.a));
        // The position is that of history.a, a commit with one parent, which none of the cases
        // touches.
        EXPECT_TRUE(graph->parents_of(root, parents)) << c.name;
        EXPECT_EQ(parents.size(), 1u) << c.name;
    }

    // An index just past the list, where the next bytes would read as a
    // well-formed last parent.
    file = intact;
    // The list has three entries, 0 to 2, so edge_count is the first index outside it.
    store_be32(file, parent_word(octopus, 1), 0x80000000 | edge_count);
    // Reads as position 0 with the end flag. If the index were not checked against the chunk's
    // size, the octopus would seem to have two valid parents.
    store_be32(file, edges + 4 * edge_count, 0x80000000);
    EXPECT_FALSE(graph->parents_of(octopus, parents));
}

// A split chain read from the files git wrote, with its layers in memory.
class ChainTest : public CommitGraphTest {
protected:
    void SetUp() override
    {
        history.repo.git({"commit-graph", "write", "--reachable", "--split"});
        // The only commit of the second layer; its one parent is the last commit made for the
        // base.
        top = history.commit("top", {history.octopus});
        history.repo.git({"update-ref", "refs/heads/main", top});
        history.repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
        const auto dir = history.info() / "commit-graphs";
        // The chain file lists the base first, so chain[0] and files[0] are the base and index 1
        // is the top layer throughout these tests.
        chain = *lib_git::parse_commit_graph_chain(
            test_support::read_file(dir / "commit-graph-chain"), lib_git::HashAlgorithm::Sha1);
        // Checked before any layer is read; the tests below index both vectors with 1.
        ASSERT_EQ(chain.size(), 2u);
        for (const ObjectId& layer : chain)
            files.push_back(
                to_bytes(test_support::read_file(dir / ("graph-" + layer.hex() + ".graph"))));
    }

    std::optional<CommitGraph> graph_of(const std::vector<std::vector<std::uint8_t>>& layers,
                                        const std::vector<ObjectId>& names)
    {
        // Views of the caller's vectors. The graph goes on reading that memory, so `layers` has to
        // outlive the graph that is returned.
        std::vector<Bytes> bytes(layers.begin(), layers.end());
        return CommitGraph::from_files(bytes, names, lib_git::HashAlgorithm::Sha1);
    }

    std::string top;
    std::vector<ObjectId> chain;
    std::vector<std::vector<std::uint8_t>> files;
};

TEST_F(ChainTest, LayersThatDoNotFitAreDroppedFromTheTop)
{
    const auto whole = graph_of(files, chain);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->layer_count(), 2u);
    EXPECT_TRUE(whole->position_of(id_of(top)).has_value());

    // The top layer's list of the layers below names another base.
    auto other_base = files;
    // BASE holds the checksums of the layers below. XOR with 0xff changes the byte whatever its
    // value, so the name is sure to differ from the base file's.
    other_base[1][chunk_offset(other_base[1], "BASE")] ^= 0xff;
    const auto without_top = graph_of(other_base, chain);
    ASSERT_TRUE(without_top.has_value());
    EXPECT_EQ(without_top->layer_count(), 1u);
    EXPECT_FALSE(without_top->position_of(id_of(top)).has_value());
    // The base does not depend on the layer above it, so its commits are still found.
    EXPECT_TRUE(without_top->position_of(id_of(history.octopus)).has_value());

    // The chain names a checksum the top file does not carry.
    auto renamed = chain;
    // Here both files are intact and only the expected name differs.
    renamed[1].bytes[0] ^= 0xff;
    EXPECT_EQ(graph_of(files, renamed)->layer_count(), 1u);

    // Only the base file is there.
    EXPECT_EQ(graph_of({files[0]}, {chain[0]})->layer_count(), 1u);
}

// Layers are dropped from the top down, so a misfit at the bottom leaves nothing to keep and the
// result is no graph instead of a shorter one.
TEST_F(ChainTest, LayersInTheWrongPlaceAreNotUsed)
{
    // The top layer first: it names one base layer, so it cannot be the base.
    EXPECT_FALSE(graph_of({files[1], files[0]}, {chain[1], chain[0]}).has_value());
    // A layer is never taken for a single graph.
    EXPECT_FALSE(graph_of({files[1]}, {}).has_value());
}

// A parent reference may point into a lower layer, never into a higher one.
TEST_F(ChainTest, ParentInAHigherLayerIsDamage)
{
    auto damaged = files;
    const auto base = graph_of(files, chain);
    ASSERT_TRUE(base.has_value());
    const std::uint32_t a = *base->position_of(id_of(history.a));
    // Makes sure the commit belongs to the base layer, whose positions start at 0. Only then is
    // its position also its record index in files[0], as the write below assumes.
    ASSERT_LT(a, lib_git::load_be32(&files[0][chunk_offset(files[0], "OIDF") + 255 * 4]));
    // With eight commits in the base and one on top, size() - 1 is 8, the commit in the top layer.
    // That position exists in the whole graph, so a check against the total size alone would
    // accept it.
    store_be32(damaged[0], chunk_offset(damaged[0], "CDAT") + a * 36 + 20, base->size() - 1);
    const auto graph = graph_of(damaged, chain);
    ASSERT_TRUE(graph.has_value());
    std::vector<std::uint32_t> parents;
    EXPECT_FALSE(graph->parents_of(a, parents));
}

TEST_F(ChainTest, LoadKeepsTheLayersThatExist)
{
    const auto objects = history.repo.git_dir() / "objects";
    // The chain file still names both layers; only the upper one can no longer be opened.
    std::filesystem::remove(history.info() / "commit-graphs" /
                            ("graph-" + chain[1].hex() + ".graph"));
    const auto graph = CommitGraph::load(objects, lib_git::HashAlgorithm::Sha1);
    ASSERT_TRUE(graph.has_value());
    EXPECT_EQ(graph->layer_count(), 1u);
    EXPECT_FALSE(graph->position_of(id_of(top)).has_value());
}

// git rewrites the chain between the reading of the chain file and the
// opening of its layers: it writes the new files, then removes the layers
// the old chain named.
TEST_F(ChainTest, AChainReplacedWhileLoadingIsReadAgain)
{
    const std::pair<std::string, std::vector<std::string>> rewrites[] = {
        {"one layer", {"commit-graph", "write", "--reachable", "--split=replace"}},
        {"a single file", {"commit-graph", "write", "--reachable"}},
    };
    // Stays valid for both rounds, because rewriting a graph changes neither commits nor refs.
    const ParentMap expected = parents_by_git(history.repo);
    for (const auto& [name, rewrite] : rewrites) {
        SCOPED_TRACE(name);
        history.repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
        bool rewritten = false;
        lib_git::CommitGraphLoadHooks hooks;
        hooks.after_chain_read = [&, &rewrite = rewrite] {
            // std::exchange returns the old value, so git runs on the first call only. Loading
            // reads the chain again after the rewrite, and this hook may then be called again; it
            // must leave the new files alone.
            if (!std::exchange(rewritten, true)) history.repo.git(rewrite);
        };
        const auto graph = CommitGraph::load(history.repo.git_dir() / "objects",
                                             lib_git::HashAlgorithm::Sha1, hooks);
        // Without this the test could pass although the hook was never called and nothing was
        // replaced during the load.
        ASSERT_TRUE(rewritten);
        ASSERT_TRUE(graph.has_value());
        EXPECT_EQ(graph->size(), expected.size());
        expect_graph_matches(*graph, expected);
        // The second rewrite leaves a single file behind, which has to go before another round
        // starts from a chain. After the first rewrite there is none, and remove then just returns
        // false.
        std::filesystem::remove(history.info() / "commit-graph");
    }
}

TEST(CommitGraphChain, ParsesOneChecksumPerLine)
{
    // The upper-case name checks that hex digits are accepted in either case.
    const std::string a(40, 'a'), b(40, 'B');
    struct Case {
        std::string content;
        std::size_t layers; // 0: rejected
    };
    // The last newline may be missing, but an empty line is refused even between two good names.
    // One bad line rejects the whole content, and empty content is a rejection, not a chain of
    // zero layers. The short names have 39 digits, and `g` is the first letter that is not a hex
    // digit.
    const Case cases[] = {
        {a + "\n", 1},
        {a + "\n" + b + "\n", 2},
        {a + "\n" + b, 2},
        {"", 0},
        {"\n", 0},
        {a + "\n\n" + b + "\n", 0},
        {a.substr(1) + "\n", 0},
        {a + " \n", 0},
        {std::string(39, 'a') + "g\n", 0},
    };
    for (const Case& c : cases) {
        const auto chain =
            lib_git::parse_commit_graph_chain(c.content, lib_git::HashAlgorithm::Sha1);
        if (c.layers == 0) {
            EXPECT_FALSE(chain.has_value()) << c.content;
        } else {
            ASSERT_TRUE(chain.has_value()) << c.content;
            EXPECT_EQ(chain->size(), c.layers) << c.content;
        }
    }
}

} // namespace
