#include "lib_git/ancestry_search.hpp"

#include "lib_git/shallow.hpp"

#include <algorithm>
#include <utility>

namespace lib_git {

AncestrySearch::AncestrySearch(std::unique_ptr<ParentReader> reader,
                               std::shared_ptr<const CommitGraph> graph,
                               std::vector<ObjectId> shallow, std::span<const ObjectId> tips,
                               const KnownPositions& known)
    : m_reader(std::move(reader)), m_graph(std::move(graph)), m_shallow(std::move(shallow))
{
    if (m_graph) m_painted_positions = PositionBits(m_graph->size());
    m_heap.reserve(tips.size());
    for (const ObjectId& tip : tips) {
        if (known.empty() || !m_graph) {
            paint_id(tip);
            continue;
        }
        const auto at = std::lower_bound(
            known.begin(), known.end(), tip,
            [](const auto& entry, const ObjectId& id) { return entry.first < id; });
        if (at != known.end() && at->first == tip && at->second < m_graph->size())
            paint_position(at->second);
        else
            paint_id(tip);
    }
}

// Undated commits come first, newest first; then the ranked ones, highest
// generation first. The heap's top is the greatest, so "a before b" means
// a is less.
bool AncestrySearch::ExploredLast::operator()(const Pending& a, const Pending& b) const
{
    if (a.ranked != b.ranked) return a.ranked;
    return a.key < b.key;
}

bool AncestrySearch::contains(const WalkedCommit& commit)
{
    if (commit.position && m_graph) {
        const std::uint32_t generation = m_graph->generation_of(*commit.position);
        if (generation != 0) {
            // Only a commit of a higher generation can have it as an ancestor.
            while (!m_heap.empty() && (!m_heap.front().ranked || m_heap.front().key > generation))
                explore_next();
            return m_painted_positions.contains(*commit.position);
        }
    }
    // A commit the graph does not rank can only descend from others it does
    // not rank either. Without a date, all of those are explored.
    std::optional<std::int64_t> date = commit.date;
    if (commit.position && m_graph) date = m_graph->commit_date_of(*commit.position);
    while (!m_heap.empty() && !m_heap.front().ranked &&
           (!date || m_heap.front().key >= *date - k_date_slack))
        explore_next();
    if (commit.position && m_graph) return m_painted_positions.contains(*commit.position);
    return m_painted_ids.contains(commit.id);
}

void AncestrySearch::paint_position(std::uint32_t position)
{
    if (!m_painted_positions.insert(position)) return;
    const std::uint32_t generation = m_graph->generation_of(position);
    if (generation != 0)
        push({true, generation, position, {}});
    else
        push({false, m_graph->commit_date_of(position), position, {}});
}

void AncestrySearch::paint_id(const ObjectId& id)
{
    if (m_graph) {
        if (const auto position = m_graph->position_of(id)) return paint_position(*position);
    }
    if (!m_painted_ids.insert(id)) return;
    // Read now for the date that ranks it. A commit that cannot be read has
    // no parents to explore.
    ++m_objects_read;
    if (!m_reader->read_parents(id, m_read)) return;
    Pending pending{false, m_reader->last_date(), k_no_position,
                    id,    m_parents.size(),      m_read.size()};
    m_parents.insert(m_parents.end(), m_read.begin(), m_read.end());
    push(pending);
}

void AncestrySearch::push(const Pending& pending)
{
    m_heap.push_back(pending);
    std::push_heap(m_heap.begin(), m_heap.end(), ExploredLast{});
}

void AncestrySearch::explore_next()
{
    std::pop_heap(m_heap.begin(), m_heap.end(), ExploredLast{});
    const Pending pending = m_heap.back();
    m_heap.pop_back();
    ++m_commits_explored;

    if (pending.position == k_no_position) {
        if (is_shallow(m_shallow, pending.id)) return;
        // Painting may add to m_parents, so the list is copied out first.
        const auto first = m_parents.begin() + static_cast<std::ptrdiff_t>(pending.parents_begin);
        m_exploring.assign(first, first + static_cast<std::ptrdiff_t>(pending.parents_count));
        for (const ObjectId& parent : m_exploring) paint_id(parent);
        return;
    }
    if (!m_shallow.empty() && is_shallow(m_shallow, m_graph->id_at(pending.position))) return;
    if (m_graph->parents_of(pending.position, m_parent_positions)) {
        for (std::uint32_t parent : m_parent_positions) paint_position(parent);
        return;
    }
    // A damaged graph record: the commit object says the same.
    explore_object_parents(m_graph->id_at(pending.position));
}

void AncestrySearch::explore_object_parents(const ObjectId& id)
{
    ++m_objects_read;
    if (!m_reader->read_parents(id, m_exploring)) return;
    for (const ObjectId& parent : m_exploring) paint_id(parent);
}

} // namespace lib_git
