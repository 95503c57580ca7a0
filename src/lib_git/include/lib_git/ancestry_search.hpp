// Which commits a set of tips contains: the tips themselves and all their
// ancestors. The search paints down from the tips only as deep as the
// questions asked so far require, so a question about a recent commit costs
// little even in a long history.
//
// With a commit-graph, generation numbers (topological levels) bound the
// search exactly: a commit is never an ancestor of one whose level is not
// higher, so the tips' history is explored only down to the level of the
// commit asked about. A commit the graph does not hold (one made or fetched
// since the graph was written) gets its level from its parents: one more
// than the highest, found by reading the commits outside the graph below it
// down to commits the graph holds, or to roots. A graph stale by N commits
// thus costs up to N commit reads, each once per search.
//
// A graph written without levels (level 0) ranks nothing it holds, nor the
// commits above them; those are ordered by committer date instead, as every
// commit is without a graph: a commit is decided once every commit still to
// explore is dated more than `k_date_slack` seconds before it. That is exact
// as long as no commit is dated more than that before one of its ancestors.
//
// Parents come from the graph or the commit objects, as in the walk; the
// parents of shallow commits are not followed, and a commit whose object
// cannot be read counts as one without parents. Replacement objects and
// grafts play no part.
#pragma once

#include "lib_git/breadth_first_walk.hpp"
#include "lib_git/commit_graph.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/object_id_list.hpp"
#include "lib_git/position_bits.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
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
    // commit is read now: for its level, with the commits below it the
    // graph lacks, or without a graph for its date. A tip's position in
    // `graph` is taken from `known` when it is there, and looked up
    // otherwise.
    AncestrySearch(std::unique_ptr<ParentReader> reader, std::shared_ptr<const CommitGraph> graph,
                   std::vector<ObjectId> shallow, std::span<const ObjectId> tips,
                   const KnownPositions& known = {});
    // The same over tips kept in their hash's size.
    AncestrySearch(std::unique_ptr<ParentReader> reader, std::shared_ptr<const CommitGraph> graph,
                   std::vector<ObjectId> shallow, const ObjectIdList& tips,
                   const KnownPositions& known = {});

    // Whether a tip is `commit` or one of its descendants. `commit.position`
    // is its position in the same graph, when it has one; `commit.date` and
    // `commit.parents` what the caller read of its object, when it did.
    // Questions may come in any order.
    bool contains(const WalkedCommit& commit);

    // How many commit objects the search has read.
    std::size_t objects_read() const { return m_objects_read; }
    // How many commits it has explored: their parents painted.
    std::size_t commits_explored() const { return m_commits_explored; }

private:
    static constexpr std::uint32_t k_no_position = UINT32_MAX;

    // A parent of a commit outside the graph: its graph position, or else
    // k_no_position and the commit's index in m_outside once it has one.
    struct ParentRef {
        ObjectId id;
        std::uint32_t position;
    };

    // How far the level of an outside commit is known. A commit whose level
    // is being found and turns up among its own ancestors (possible only in
    // a damaged repository, where an object's name is not its hash) does
    // not count as a parent there.
    enum class LevelState : std::uint8_t { Unknown, Finding, Known };

    // A commit the graph does not hold, as read from its object.
    struct Outside {
        std::optional<std::int64_t> date; // unset when it could not be read
        std::size_t parents_begin = 0;    // in m_parents
        std::size_t parents_count = 0;    // 0 for a shallow or unreadable one
        // The level from its parents; 0 while unknown, or when a parent has
        // none (a graph without levels).
        std::uint64_t level = 0;
        LevelState state = LevelState::Unknown;
        bool painted = false;
    };

    // A commit painted but not yet explored. Ranked ones have a level in
    // `key`; the others a date.
    struct Pending {
        bool ranked;
        std::int64_t key;
        std::uint32_t position; // k_no_position when outside the graph
        std::uint32_t outside;  // its index in m_outside, when outside
    };
    struct ExploredLast {
        bool operator()(const Pending& a, const Pending& b) const;
    };

    // The level of a commit the graph holds; 0 when it has none.
    std::uint64_t graph_level(std::uint32_t position) const;
    // The index in m_outside of `id`, read now unless it was before; from
    // `known` when that is the commit as the caller read it.
    std::uint32_t outside_index(const ObjectId& id, const WalkedCommit* known = nullptr);
    // Sets the levels of m_outside[index] and of the commits outside the
    // graph below it, depth first without recursion.
    void find_level(std::uint32_t index);
    // The first parent of m_outside[index] outside the graph whose level is
    // unknown, read now if it was not.
    std::optional<std::uint32_t> parent_to_level(std::uint32_t index);
    // The level of m_outside[index] from its parents', all known.
    std::uint64_t level_from_parents(std::uint32_t index);
    // Explores until every commit that may still reach one of `level`, or
    // of `date` when the level is 0, is explored.
    void explore_above(std::uint64_t level, std::optional<std::int64_t> date);

    // The position of a tip in the graph: from `known`, or looked up.
    std::optional<std::uint32_t> tip_position(const ObjectId& tip,
                                              const KnownPositions& known) const;
    // The pending entry of the graph commit at `position`.
    Pending pending_at(std::uint32_t position) const;
    void paint_position(std::uint32_t position);
    AncestrySearch(std::unique_ptr<ParentReader> reader, std::shared_ptr<const CommitGraph> graph,
                   std::vector<ObjectId> shallow);
    template <class Ids> void paint_tips(const Ids& tips, const KnownPositions& known);
    void paint_id(const ObjectId& id);
    void paint_outside(std::uint32_t index);
    void push(const Pending& pending);
    void explore_next();
    void explore_object_parents(const ObjectId& id);
    // Paints the parents in m_exploring.
    void paint_exploring();

    std::unique_ptr<ParentReader> m_reader;
    std::shared_ptr<const CommitGraph> m_graph;
    std::vector<ObjectId> m_shallow;

    std::vector<Pending> m_heap; // ordered by ExploredLast
    PositionBits m_painted_positions;
    std::vector<Outside> m_outside;
    std::unordered_map<ObjectId, std::uint32_t, ObjectIdHash> m_outside_index;
    std::vector<ParentRef> m_parents; // the parents of the m_outside commits
    std::vector<ObjectId> m_read;     // parents just read
    std::vector<std::uint32_t> m_level_stack;
    std::vector<ParentRef> m_exploring;
    std::vector<std::uint32_t> m_parent_positions;
    std::size_t m_objects_read = 0;
    std::size_t m_commits_explored = 0;
};

} // namespace lib_git
