// What the walk reads besides objects: the commit-graph and the shallow file.
#include "targets.hpp"

#include "lib_git/commit_graph.hpp"
#include "lib_git/shallow.hpp"

#include <algorithm>
#include <vector>

namespace vaskelo_fuzz {

namespace {

// Enough commits to reach every layout a small input can hold.
constexpr std::uint32_t k_max_commits = 4096;

} // namespace

// The input as a single commit-graph file, then as the graph the walk uses:
// every commit looked up by its id and its parents read.
void fuzz_commit_graph(Input input)
{
    if (!lib_git::parse_commit_graph_file(input)) return;
    const lib_git::Bytes files[] = {input};
    const auto graph = lib_git::CommitGraph::from_files(files, {});
    if (!graph) return;
    std::vector<std::uint32_t> parents;
    for (std::uint32_t position = 0; position < std::min(graph->size(), k_max_commits);
         ++position) {
        const lib_git::ObjectId id = graph->id_at(position);
        // Ids out of order are not rejected by the parse; a lookup must then
        // still name a position holding the id.
        if (const auto found = graph->position_of(id))
            check(*found < graph->size() && graph->id_at(*found) == id,
                  "a lookup must return a position holding the id");
        if (!graph->parents_of(position, parents)) continue;
        for (const std::uint32_t parent : parents)
            check(parent < graph->size(), "a parent must be a position inside the graph");
    }
}

void fuzz_commit_graph_chain(Input input)
{
    (void)lib_git::parse_commit_graph_chain(as_text(input));
}

void fuzz_shallow(Input input)
{
    const auto ids = lib_git::parse_shallow(as_text(input));
    if (!ids) return;
    check(std::adjacent_find(ids->begin(), ids->end(), std::greater_equal<>()) == ids->end(),
          "shallow ids must come sorted and without duplicates");
}

} // namespace vaskelo_fuzz
