/*
 * Tells whether commits are ancestors of, or equal to, a set of tips, exploring only as much
 * history as each question needs. Tips are painted and queued on a heap; exploring a queued commit
 * paints its parents and queues them in turn. contains() first explores every queued commit that
 * could still descend from the one asked about, then reads its paint. Paint and heap carry over
 * between calls, so later questions build on earlier work. Commits held by the commit-graph are
 * tracked by position, others by an index into m_outside with their parents in m_parents.
 */
#include "lib_git/ancestry_search.hpp"

#include "id_order.hpp"
#include "lib_git/shallow.hpp"

#include <algorithm>
#include <utility>

namespace lib_git {

AncestrySearch::AncestrySearch(std::unique_ptr<ParentReader> reader,
                               std::shared_ptr<const CommitGraph> graph,
                               std::vector<ObjectId> shallow)
    : m_reader(std::move(reader)), m_graph(std::move(graph)), m_shallow(std::move(shallow))
{
    if (m_graph) m_painted_positions = PositionBits(m_graph->size());
}

AncestrySearch::AncestrySearch(std::unique_ptr<ParentReader> reader,
                               std::shared_ptr<const CommitGraph> graph,
                               std::vector<ObjectId> shallow, std::span<const ObjectId> tips,
                               const KnownPositions& known)
    : AncestrySearch(std::move(reader), std::move(graph), std::move(shallow))
{
    // Runs once the delegated constructor has set the reader, graph, shallow list and bit set, all
    // of which painting uses.
    paint_tips(tips, known);
}

AncestrySearch::AncestrySearch(std::unique_ptr<ParentReader> reader,
                               std::shared_ptr<const CommitGraph> graph,
                               std::vector<ObjectId> shallow, const ObjectIdList& tips,
                               const KnownPositions& known)
    : AncestrySearch(std::move(reader), std::move(graph), std::move(shallow))
{
    paint_tips(tips, known);
}

// Expects nothing to be painted or queued yet: in a batch, the bits set in m_painted_positions are
// taken as exactly the tips still to be queued. Tips outside the graph are queued at once in
// either case.
template <class Ids> void AncestrySearch::paint_tips(const Ids& tips, const KnownPositions& known)
{
    m_heap.reserve(tips.size());
    // Many tips are looked up in id order, which walks each layer of the
    // graph once, and their levels read in position order, which goes
    // through its records once; the heap is made once they are all in.
    const bool batch = tips.size() >= k_mapped_batch;
    // first above last means that no position was painted in a batch; a single tip at position 0
    // gives 0 and 0, which still passes the check below.
    std::uint32_t first = UINT32_MAX;
    std::uint32_t last = 0;
    std::optional<ObjectId> previous;
    for (const std::size_t i : sorted_by_id(tips)) {
        const ObjectId tip = tips[i];
        // Many references often name one commit, and painting is idempotent:
        // a tip equal to the one before it, its neighbour in id order, is
        // painted already.
        if (previous == tip) continue;
        previous = tip;
        const auto position = tip_position(tip, known);
        if (!position) {
            paint_outside(outside_index(tip));
        } else if (!batch) {
            paint_position(*position);
        } else if (m_painted_positions.insert(*position)) {
            first = std::min(first, *position);
            last = std::max(last, *position);
        }
    }
    if (batch && first <= last)
        m_painted_positions.for_each(
            first, last, [&](std::uint32_t position) { m_heap.push_back(pending_at(position)); });
    std::make_heap(m_heap.begin(), m_heap.end(), ExploredLast{});
}

// `known` must be sorted by id for the binary search, and its positions must belong to this graph:
// one within range is used without comparing ids. One out of range is ignored and the graph is
// searched instead.
std::optional<std::uint32_t> AncestrySearch::tip_position(const ObjectId& tip,
                                                          const KnownPositions& known) const
{
    if (!m_graph) return std::nullopt;
    if (!known.empty()) {
        const auto at = std::lower_bound(
            known.begin(), known.end(), tip,
            [](const auto& entry, const ObjectId& id) { return entry.first < id; });
        if (at != known.end() && at->first == tip && at->second < m_graph->size())
            return at->second;
    }
    return m_graph->position_of(tip);
}

// Undated commits come first, newest first; then the ranked ones, highest
// level first. The heap's top is the greatest, so "a before b" means a is
// less.
bool AncestrySearch::ExploredLast::operator()(const Pending& a, const Pending& b) const
{
    if (a.ranked != b.ranked) return a.ranked;
    return a.key < b.key;
}

// When there is a graph, a commit it holds must come with its position. Painting records such
// commits by position alone, so looking one up by id would find an entry that is never painted.
bool AncestrySearch::contains(const WalkedCommit& commit)
{
    if (m_graph && commit.position) {
        const std::uint64_t level = graph_level(*commit.position);
        // The date orders only commits without a level.
        explore_above(level, level != 0 ? std::nullopt
                                        : std::optional(m_graph->commit_date_of(*commit.position)));
        return m_painted_positions.contains(*commit.position);
    }
    if (m_graph) {
        const std::uint32_t index = outside_index(commit.id, &commit);
        find_level(index);
        // Exploring can grow m_outside, so level and date are passed by value and the entry is
        // reached again through its index afterwards.
        explore_above(m_outside[index].level, m_outside[index].date);
        return m_outside[index].painted;
    }
    explore_above(0, commit.date);
    const auto found = m_outside_index.find(commit.id);
    return found != m_outside_index.end() && m_outside[found->second].painted;
}

// Explores until nothing left on the heap could lead to a commit of this level or date. For level
// 5 with 9, 6 and 5 queued, 9 and 6 are explored, along with any parents they queue above 5, and 5
// stays for a later question. For dates, the slack allows a descendant to be dated somewhat
// earlier than its ancestor.
void AncestrySearch::explore_above(std::uint64_t level, std::optional<std::int64_t> date)
{
    if (level != 0) {
        // Only a commit of a higher level can have it as an ancestor.
        const auto key = static_cast<std::int64_t>(level);
        // Commits without a level sort to the top and are all explored first, since nothing rules
        // them out as descendants.
        while (!m_heap.empty() && (!m_heap.front().ranked || m_heap.front().key > key))
            explore_next();
        return;
    }
    // A commit without a level can only descend from others without one
    // either. Without a date, all of those are explored.
    while (!m_heap.empty() && !m_heap.front().ranked &&
           (!date || m_heap.front().key >= *date - k_date_slack))
        explore_next();
}

std::uint64_t AncestrySearch::graph_level(std::uint32_t position) const
{
    return m_graph->generation_of(position);
}

// Gives the index of the commit's entry, creating it on first sight. A walked commit that has a
// date supplies its own parents and saves reading the object. May overwrite m_read and grow
// m_outside and m_parents, so callers must not hold references into them across the call.
std::uint32_t AncestrySearch::outside_index(const ObjectId& id, const WalkedCommit* known)
{
    // The index is reserved before the entry exists; nothing else may be added to m_outside until
    // the push_back below, or the two would disagree.
    const auto [found, added] =
        m_outside_index.try_emplace(id, static_cast<std::uint32_t>(m_outside.size()));
    if (!added) return found->second;

    Outside commit;
    // The parents form one contiguous run: with 7 entries in m_parents, a commit with two parents
    // gets begin 7 and count 2.
    commit.parents_begin = m_parents.size();
    if (known && known->date) {
        m_read.assign(known->parents.begin(), known->parents.end());
        commit.date = known->date;
    } else {
        ++m_objects_read;
        // On failure the date stays unset, which marks the commit as unreadable here and in
        // paint_outside().
        if (m_reader->read_parents(id, m_read)) commit.date = m_reader->last_date();
    }
    // A commit that cannot be read, or is shallow, has no parents to follow.
    if (commit.date && !is_shallow(m_shallow, id)) {
        for (const ObjectId& parent : m_read) {
            std::uint32_t position = k_no_position;
            if (m_graph) {
                if (const auto at = m_graph->position_of(parent)) position = *at;
            }
            m_parents.push_back({parent, position});
        }
        commit.parents_count = m_read.size();
    }
    m_outside.push_back(commit);
    return found->second;
}

// Depth-first with an explicit stack, so a long chain outside the graph cannot exhaust the call
// stack. A commit gets its level only after its outside parents have theirs. If C has parent B, B
// has parent A, and A's parent is in the graph at level 7, the stack grows C, B, A and the levels
// come out as A 8, B 9, C 10.
void AncestrySearch::find_level(std::uint32_t start)
{
    if (m_outside[start].state != LevelState::Unknown) return;
    m_outside[start].state = LevelState::Finding;
    m_level_stack.assign(1, start);
    while (!m_level_stack.empty()) {
        const std::uint32_t index = m_level_stack.back();
        if (const auto below = parent_to_level(index)) {
            m_outside[*below].state = LevelState::Finding;
            m_level_stack.push_back(*below);
            continue;
        }
        m_outside[index].level = level_from_parents(index);
        m_outside[index].state = LevelState::Known;
        m_level_stack.pop_back();
    }
}

// Finds the next outside parent whose level has not been started. Each call scans from the first
// parent again, passing over those already being found or known, so the walk moves forward.
std::optional<std::uint32_t> AncestrySearch::parent_to_level(std::uint32_t index)
{
    // Reading a parent adds to m_parents and m_outside: indices only.
    const std::size_t begin = m_outside[index].parents_begin;
    const std::size_t count = m_outside[index].parents_count;
    for (std::size_t i = begin; i < begin + count; ++i) {
        if (m_parents[i].position != k_no_position) continue;
        const ObjectId parent = m_parents[i].id;
        const std::uint32_t below = outside_index(parent);
        if (m_outside[below].state == LevelState::Unknown) return below;
    }
    return std::nullopt;
}

// One more than the highest parent level: parents at 4 and 9 give 10. A commit with no recorded
// parents, be it a root, shallow or unreadable, gets 1. One parent without a level leaves the
// commit without one too, as no bound can be derived.
std::uint64_t AncestrySearch::level_from_parents(std::uint32_t index)
{
    const Outside& commit = m_outside[index];
    std::uint64_t level = 1;
    for (std::size_t i = commit.parents_begin; i < commit.parents_begin + commit.parents_count;
         ++i) {
        const ParentRef& parent = m_parents[i];
        std::uint64_t below = 0;
        if (parent.position != k_no_position) {
            below = graph_level(parent.position);
        } else {
            const Outside& outside = m_outside[m_outside_index.at(parent.id)];
            // Such a parent is still on the stack, so the links form a cycle; it is left out
            // because its level is not set yet.
            if (outside.state == LevelState::Finding) continue;
            below = outside.level;
        }
        if (below == 0) return 0;
        level = std::max(level, below + 1);
    }
    return level;
}

AncestrySearch::Pending AncestrySearch::pending_at(std::uint32_t position) const
{
    const std::uint64_t level = graph_level(position);
    if (level != 0) return {true, static_cast<std::int64_t>(level), position, 0};
    return {false, m_graph->commit_date_of(position), position, 0};
}

void AncestrySearch::paint_position(std::uint32_t position)
{
    // Only the first painting queues a commit, so each is explored at most once however many
    // children lead to it.
    if (m_painted_positions.insert(position)) push(pending_at(position));
}

void AncestrySearch::paint_id(const ObjectId& id)
{
    if (m_graph) {
        if (const auto position = m_graph->position_of(id)) return paint_position(*position);
    }
    paint_outside(outside_index(id));
}

void AncestrySearch::paint_outside(std::uint32_t index)
{
    // Painted even when unreadable, so a tip or parent whose object is missing still counts as
    // contained.
    if (std::exchange(m_outside[index].painted, true)) return;
    // A commit that cannot be read has no parents to explore.
    if (!m_outside[index].date) return;
    // The level decides the heap order, so it must be found before the push; finding it can grow
    // m_outside, hence the reference is taken only afterwards.
    if (m_graph) find_level(index);
    const Outside& commit = m_outside[index];
    if (commit.level != 0)
        push({true, static_cast<std::int64_t>(commit.level), k_no_position, index});
    else
        push({false, *commit.date, k_no_position, index});
}

void AncestrySearch::push(const Pending& pending)
{
    m_heap.push_back(pending);
    std::push_heap(m_heap.begin(), m_heap.end(), ExploredLast{});
}

// The heap must not be empty.
void AncestrySearch::explore_next()
{
    std::pop_heap(m_heap.begin(), m_heap.end(), ExploredLast{});
    const Pending pending = m_heap.back();
    m_heap.pop_back();
    ++m_commits_explored;

    if (pending.position == k_no_position) {
        // Painting may add to m_parents, so the list is copied out first.
        const Outside& commit = m_outside[pending.outside];
        const auto first = m_parents.begin() + static_cast<std::ptrdiff_t>(commit.parents_begin);
        m_exploring.assign(first, first + static_cast<std::ptrdiff_t>(commit.parents_count));
        return paint_exploring();
    }
    // The shallow cut is applied here for graph commits; outside ones had their parents left out
    // when their entry was made.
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
    m_exploring.clear();
    if (!m_reader->read_parents(id, m_read)) return;
    for (const ObjectId& parent : m_read) {
        const auto position = m_graph->position_of(parent);
        m_exploring.push_back({parent, position.value_or(k_no_position)});
    }
    paint_exploring();
}

// Works from m_exploring because painting an outside parent can overwrite m_read and grow
// m_parents. Painting only queues and never explores, so the list stays unchanged during the loop.
void AncestrySearch::paint_exploring()
{
    for (const ParentRef& parent : m_exploring) {
        if (parent.position != k_no_position)
            paint_position(parent.position);
        else
            paint_outside(outside_index(parent.id));
    }
}

} // namespace lib_git
