// The commit-graph: a precomputed table of commits and their parents that
// spares the walk from inflating commit objects.
//
// It is either the single file objects/info/commit-graph or a chain of
// layers listed, base first, in objects/info/commit-graphs/commit-graph-chain,
// each layer a file graph-<checksum>.graph. Commits are numbered by graph
// position: the commits of a layer follow those of all layers below it, and
// parent references are such positions. Every file is untrusted; a graph
// that fails a check is not used, and the walk reads commit objects instead.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"
#include "lib_git/fanout.hpp"
#include "lib_git/file_access.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/read_budget.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lib_git {

// One file of a commit-graph whose header, chunk table and chunks have been
// checked: every chunk lies inside the file and has the size its count
// implies, the fan-out is monotonic and ends at the commit count, and the
// base list holds as many checksums as the header announces.
struct CommitGraphFile {
    FanoutTable lookup;                        // OIDF and OIDL
    const std::uint8_t* commit_data = nullptr; // CDAT, lookup.count records
    Bytes extra_edges;                         // EDGE, empty when absent
    Bytes base_graphs;                         // BASE, empty when absent
    std::uint8_t base_count = 0;               // layers below this one
    ObjectId checksum;                         // the trailer, which names a chain layer
};

// Checks `data` as one commit-graph file of `hash`, the repository's; a file
// whose hash version names the other hash fails like a damaged one. The
// message says what is wrong; it is for tests and debugging, since a bad
// graph is ignored without a word.
Result<CommitGraphFile> parse_commit_graph_file(Bytes data, HashAlgorithm hash);

// The layer checksums listed in a commit-graph-chain file, base first: one
// line of hexadecimal digits each, as many as an id of `hash` has.
Result<std::vector<ObjectId>> parse_commit_graph_chain(std::string_view content,
                                                       HashAlgorithm hash);

// Lets a test act between two steps of CommitGraph::load(), where git may
// rewrite the graph at any moment; empty outside tests.
struct CommitGraphLoadHooks {
    // After the chain file is read, before its layers are opened.
    std::function<void()> after_chain_read;
    // How often each 64 KiB of the files is read before the mapping serves
    // it, in place of k_reads_per_window.
    std::optional<std::uint8_t> reads_per_window;
};

class CommitGraph {
public:
    // The graph of the object directory: the single file when it is usable,
    // otherwise the chain. nullopt when there is no usable graph. A chain
    // whose layers are gone when they are opened was replaced since it was
    // read, and is read again, a bounded number of times; then the layers
    // that could be opened are used.
    // Its files hold ids of `hash`, the repository's.
    static std::optional<CommitGraph> load(const std::filesystem::path& objects_dir,
                                           HashAlgorithm hash,
                                           const CommitGraphLoadHooks& hooks = {});

    // A graph over files already in memory, which the caller keeps alive.
    // With an empty `chain` there must be one file, used as a single graph;
    // otherwise files[i] is the layer that chain[i] names. Layers are taken
    // from the base up while they fit: a layer whose checksum or base list
    // does not match the chain is dropped with every layer above it. A file
    // that names base layers is never used as a single graph, since its
    // parent positions count the commits of those layers.
    static std::optional<CommitGraph>
    from_files(std::span<const Bytes> files, std::span<const ObjectId> chain, HashAlgorithm hash);

    CommitGraph(CommitGraph&&) noexcept = default;
    CommitGraph& operator=(CommitGraph&&) noexcept = default;

    // The number of commits in all layers together.
    std::uint32_t size() const { return m_size; }
    std::size_t layer_count() const { return m_layers.size(); }

    // Once a layer's file has stopped reads, an id that follows the one
    // asked before goes on from where that search ended in it
    // (FanoutTable::find_next()), so that a sorted batch walks each layer
    // once.
    std::optional<std::uint32_t> position_of(const ObjectId& id) const;
    // `position` < size().
    ObjectId id_at(std::uint32_t position) const;

    // Replaces `parents` with the graph positions of the parents of the
    // commit at `position` (< size()), first parent first. Returns false
    // when the record is damaged: a parent outside the commit's layer and
    // those below it, or an extra-edge reference outside its chunk.
    bool parents_of(std::uint32_t position, std::vector<std::uint32_t>& parents) const;

    // The topological level of the commit at `position` (< size()): one more
    // than the highest level among its parents, 1 for a root. 0 when the file
    // was written without levels, which ranks nothing.
    std::uint32_t generation_of(std::uint32_t position) const;
    // The committer date of the commit at `position` (< size()), in seconds.
    std::int64_t commit_date_of(std::uint32_t position) const;

    // A commit record: root tree id, two parent words, generation and date.
    static constexpr std::size_t record_size(HashAlgorithm hash) { return id_size(hash) + 16; }
    static constexpr std::size_t k_max_record_size = ObjectId::k_max_size + 16;

private:
    struct Layer {
        CommitGraphFile file;
        std::uint32_t first_position; // commits in the layers below
        // Where the last position_of() ended in this layer: a hint that
        // changes no answer.
        mutable FanoutTable::Cursor cursor;
        // The layer's ids and records in its file, and how many more reads
        // its file gets: the graph is shared read-only between the walk and
        // the searches, and what they spend of the budget, as the cursor,
        // changes no answer.
        FileRegion ids;
        FileRegion records;
        mutable ReadBudget reads;
    };
    // Room for a record of either hash; the first record_size(m_hash) bytes
    // are the record.
    using Record = std::array<std::uint8_t, k_max_record_size>;

    CommitGraph() = default;
    static std::optional<CommitGraph> load_once(const std::filesystem::path& objects_dir,
                                                HashAlgorithm hash,
                                                const CommitGraphLoadHooks& hooks,
                                                bool& layer_vanished);
    std::size_t layer_index_of(std::uint32_t position) const;
    // The record of the commit at `position` (< size()).
    Record record_of(std::uint32_t position) const;
    template <std::size_t Size> Record record_of_size(std::uint32_t position) const;
    bool add_layer(const CommitGraphFile& file, std::span<const ObjectId> chain);
    // A layer of `file` above `first_position` commits, read from memory.
    static Layer layer_of(const CommitGraphFile& file, std::uint32_t first_position,
                          HashAlgorithm hash);
    // Points each layer with a file of load() at its file's regions, with a
    // budget of `reads_per_window` for the first k_max_read_graph_layers.
    void read_layers_from_files(std::uint8_t reads_per_window);

    // The files of load(), layer i in m_mappings[i]; empty for from_files().
    std::vector<MappedFile> m_mappings;
    std::vector<Layer> m_layers;
    std::uint32_t m_size = 0;
    HashAlgorithm m_hash = HashAlgorithm::Sha1;
};

// Shares a loaded graph between the walk and the searches beside it.
inline std::shared_ptr<const CommitGraph> shared_graph(std::optional<CommitGraph> graph)
{
    if (!graph) return nullptr;
    return std::make_shared<const CommitGraph>(std::move(*graph));
}

} // namespace lib_git
