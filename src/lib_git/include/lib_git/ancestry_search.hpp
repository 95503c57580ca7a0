// Which commits a set of tips contains: the tips themselves and all their
// ancestors. The search paints down from the tips only as deep as the
// questions asked so far require, so a question about a recent commit costs
// little even in a long history.
//
// With a commit-graph, generation numbers (topological levels) bound the
// search exactly: a commit is never an ancestor of one whose level is not
// higher, so the tips' history is explored only down to the level of the
// commit asked about. A commit the graph does not hold, or holds with level
// 0, is newer than the graph or of a graph without levels; it ranks above
// every leveled commit, and among such commits the committer date orders the
// search: a commit is decided once every commit still to explore is dated
// more than `k_date_slack` seconds before it. That is exact as long as no
// commit is dated more than that before one of its ancestors.
//
// Parents come from the graph or the commit objects, as in the walk; the
// parents of shallow commits are not followed, and a commit whose object
// cannot be read counts as one without parents. Replacement objects and
// grafts play no part.
#pragma once

#include "lib_git/breadth_first_walk.hpp"
#include "lib_git/commit_graph.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/object_id_set.hpp"
#include "lib_git/position_bits.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace lib_git {

class AncestrySearch {
public:
    // The clock skew the date order tolerates: a day.
    static constexpr std::int64_t k_date_slack = 86400;

    // Graph positions the caller has looked up already, sorted by id.
    using KnownPositions = std::vector<std::pair<ObjectId, std::uint32_t>>;

    // `graph` may be null; `shallow` is sorted. Every tip that is no graph
    // commit is read now, for its date. A tip's position in `graph` is taken
    // from `known` when it is there, and looked up otherwise.
    AncestrySearch(std::unique_ptr<ParentReader> reader, std::shared_ptr<const CommitGraph> graph,
                   std::vector<ObjectId> shallow, std::span<const ObjectId> tips,
                   const KnownPositions& known = {});

    // Whether a tip is `commit` or one of its descendants. `commit.position`
    // is its position in the same graph, when it has one; `commit.date` its
    // committer date when known. Questions may come in any order.
    bool contains(const WalkedCommit& commit);

    // How many commit objects the search has read.
    std::size_t objects_read() const { return m_objects_read; }
    // How many commits it has explored: their parents painted.
    std::size_t commits_explored() const { return m_commits_explored; }

private:
    static constexpr std::uint32_t k_no_position = UINT32_MAX;

    // A commit painted but not yet explored. Ranked ones have a generation
    // number in `key`; the others a date.
    struct Pending {
        bool ranked;
        std::int64_t key;
        std::uint32_t position; // k_no_position when not in the graph
        ObjectId id;
        std::size_t parents_begin = 0; // in m_parents, when read from the object
        std::size_t parents_count = 0;
    };
    struct ExploredLast {
        bool operator()(const Pending& a, const Pending& b) const;
    };

    void paint_position(std::uint32_t position);
    void paint_id(const ObjectId& id);
    void push(const Pending& pending);
    void explore_next();
    void explore_object_parents(const ObjectId& id);

    std::unique_ptr<ParentReader> m_reader;
    std::shared_ptr<const CommitGraph> m_graph;
    std::vector<ObjectId> m_shallow;

    std::vector<Pending> m_heap; // ordered by ExploredLast
    PositionBits m_painted_positions;
    ObjectIdSet m_painted_ids;
    std::vector<ObjectId> m_parents; // the parents of commits read from objects
    std::vector<ObjectId> m_read;    // parents just read
    std::vector<ObjectId> m_exploring;
    std::vector<std::uint32_t> m_parent_positions;
    std::size_t m_objects_read = 0;
    std::size_t m_commits_explored = 0;
};

} // namespace lib_git
