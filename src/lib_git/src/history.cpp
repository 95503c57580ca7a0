/*
 * Answers whether the commit-graph holds an id and builds the walk and ancestry search that use
 * that graph. knows() gathers graph positions as a side effect, and walk() passes them on sorted
 * and then empties the list. settle() swaps the graph when the final setting differs from the
 * provisional one.
 */
#include "lib_git/history.hpp"

#include "lib_git/read_budget.hpp"
#include "lib_git/shallow.hpp"

#include <algorithm>
#include <utility>

namespace lib_git {

namespace {

// The commit-graph is used unless a setting turns it off, as git does.
constexpr bool k_commit_graph_default = true;

} // namespace

History::History(const Repository& repo)
    : m_repo(&repo),
      m_use_graph(
          repo.provisional_bool(ProvisionalSetting::CommitGraph).value_or(k_commit_graph_default))
{
    load_graph();
}

// Positions belong to one particular graph, so the list is emptied and keeping is switched back on
// with each load.
void History::load_graph()
{
    m_positions = {};
    m_keep_positions = true;
    m_graph =
        m_use_graph
            ? shared_graph(CommitGraph::load(m_repo->common_dir / "objects", m_repo->odb.hash()))
            : nullptr;
    m_had_graph = m_graph != nullptr;
}

bool History::knows(const ObjectId& id)
{
    if (!m_graph) return false;
    const auto position = m_graph->position_of(id);
    if (position && m_keep_positions) {
        // With k_mapped_batch positions already kept, the next hit drops them all and ends keeping
        // until load_graph() runs; the returned answer is unaffected.
        m_keep_positions = m_positions.size() < k_mapped_batch;
        if (m_keep_positions)
            m_positions.emplace_back(id, *position);
        else
            m_positions = {};
    }
    return position.has_value();
}

Result<HistoryWalk> History::walk(const ObjectId& start, const ObjectIdList& tips)
{
    LIB_GIT_TRY_ASSIGN(auto shallow, read_shallow(m_repo->common_dir, m_repo->odb.hash()));
    std::sort(m_positions.begin(), m_positions.end());
    // Built before the walk, which takes `shallow` by move.
    auto search = std::make_unique<AncestrySearch>(
        std::make_unique<ObjectParentReader>(m_repo->odb), m_graph, shallow, tips, m_positions);
    m_positions = {};
    return HistoryWalk{BreadthFirstWalk(std::make_unique<ObjectParentReader>(m_repo->odb), m_graph,
                                        std::move(shallow), start),
                       std::move(search)};
}

bool History::setting_changed(const Settled& settled) const
{
    return m_repo->settled_bool(ProvisionalSetting::CommitGraph, settled)
               .value_or(k_commit_graph_default) != m_use_graph;
}

bool History::settle(const Settled& settled)
{
    if (!setting_changed(settled)) return false;
    m_use_graph = !m_use_graph;
    const bool had_graph = m_had_graph;
    load_graph();
    // Without a graph before or after, the flipped setting makes no difference, so the result is
    // false.
    return had_graph || m_graph != nullptr;
}

} // namespace lib_git
