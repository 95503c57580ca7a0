// What the walk reads besides objects: the commit-graph and the shallow file.
#include "lib_git/commit_graph.hpp"
#include "lib_git/shallow.hpp"
#include "targets.hpp"

#include <algorithm>
#include <vector>

namespace vaskelo_fuzz {

namespace {

// Enough commits to reach every layout a small input can hold.
constexpr std::uint32_t k_max_commits = 4096;

// Every commit looked up by its id and its parents read, as the walk does.
void walk_graph(const lib_git::CommitGraph& graph)
{
    std::vector<std::uint32_t> parents;
    for (std::uint32_t position = 0; position < std::min(graph.size(), k_max_commits); ++position) {
        const lib_git::ObjectId id = graph.id_at(position);
        // Ids out of order are not rejected by the parse; a lookup must then
        // still name a position holding the id.
        if (const auto found = graph.position_of(id))
            check(*found < graph.size() && graph.id_at(*found) == id,
                  "a lookup must return a position holding the id");
        if (!graph.parents_of(position, parents)) continue;
        for (const std::uint32_t parent : parents)
            check(parent < graph.size(), "a parent must be a position inside the graph");
    }
}

} // namespace

// The input as a single commit-graph file, then as the graph the walk uses.
// Ids are of `hash`, the repository's.
void commit_graph_of(Input input, lib_git::HashAlgorithm hash)
{
    if (!lib_git::parse_commit_graph_file(input, hash)) return;
    const lib_git::Bytes files[] = {input};
    const auto graph = lib_git::CommitGraph::from_files(files, {}, hash);
    if (!graph) return;
    walk_graph(*graph);
}

void fuzz_commit_graph(Input input)
{
    commit_graph_of(input, lib_git::HashAlgorithm::Sha1);
}

void fuzz_commit_graph_sha256(Input input)
{
    commit_graph_of(input, lib_git::HashAlgorithm::Sha256);
}

// Two layers of a chain: a big-endian 16-bit length, the base layer of that
// length, then the layer above it. The chain names each layer by its own
// trailer, so the layers are taken as far as their base lists agree.
// Ids are of `hash`, the repository's.
void commit_graph_layers_of(Input input, lib_git::HashAlgorithm hash)
{
    if (input.size() < 2) return;
    const std::size_t base_size = std::size_t{input[0]} << 8 | input[1];
    const Input rest = input.subspan(2);
    if (base_size > rest.size()) return;
    const lib_git::Bytes files[] = {rest.first(base_size), rest.subspan(base_size)};
    std::vector<lib_git::ObjectId> chain;
    for (const lib_git::Bytes file : files) {
        const auto parsed = lib_git::parse_commit_graph_file(file, hash);
        if (!parsed) return;
        chain.push_back(parsed->checksum);
    }
    const auto graph = lib_git::CommitGraph::from_files(files, chain, hash);
    if (!graph) return;
    check(graph->layer_count() >= 1 && graph->layer_count() <= 2, "a graph has the layers given");
    walk_graph(*graph);
}

void fuzz_commit_graph_layers(Input input)
{
    commit_graph_layers_of(input, lib_git::HashAlgorithm::Sha1);
}

void fuzz_commit_graph_layers_sha256(Input input)
{
    commit_graph_layers_of(input, lib_git::HashAlgorithm::Sha256);
}

// Ids are of `hash`, the repository's.
void commit_graph_chain_of(Input input, lib_git::HashAlgorithm hash)
{
    (void)lib_git::parse_commit_graph_chain(as_text(input), hash);
}

void fuzz_commit_graph_chain(Input input)
{
    commit_graph_chain_of(input, lib_git::HashAlgorithm::Sha1);
}

void fuzz_commit_graph_chain_sha256(Input input)
{
    commit_graph_chain_of(input, lib_git::HashAlgorithm::Sha256);
}

// Ids are of `hash`, the repository's.
void shallow_of(Input input, lib_git::HashAlgorithm hash)
{
    const auto ids = lib_git::parse_shallow(as_text(input), hash);
    if (!ids) return;
    check(std::adjacent_find(ids->begin(), ids->end(), std::greater_equal<>()) == ids->end(),
          "shallow ids must come sorted and without duplicates");
}

void fuzz_shallow(Input input)
{
    shallow_of(input, lib_git::HashAlgorithm::Sha1);
}

void fuzz_shallow_sha256(Input input)
{
    shallow_of(input, lib_git::HashAlgorithm::Sha256);
}

} // namespace vaskelo_fuzz
