// A breadth-first walk with a shallow cut: every commit reachable from a
// start commit, breadth first over all parents in the order each commit
// records them, not going past the commits the shallow file names.
//
// Parents come from the commit-graph for the commits it holds and from
// commit objects for the others; the order is the same either way. On graph
// commits the walk works on graph positions, with a bitmap for "seen", so it
// never touches their objects. Per commit it allocates nothing: queue, seen
// sets and parent buffers grow geometrically and are reused.
//
// A boundary may hold commits back: such a commit is neither yielded nor
// followed, so the walk covers what lies above the boundary.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/commit.hpp"
#include "lib_git/commit_graph.hpp"
#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/object_id_set.hpp"
#include "lib_git/position_bits.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lib_git {

class ObjectDatabase;

// Where the walk reads the parents of a commit the commit-graph lacks.
class ParentReader {
public:
    virtual ~ParentReader() = default;
    // Replaces `parents` with the parents of `id`, first parent first.
    virtual Result<void> read_parents(const ObjectId& id, std::vector<ObjectId>& parents) = 0;
    // The commit object the last successful read_parents() read, when the
    // reader keeps it; valid until the next read.
    virtual Bytes last_object() const { return {}; }
    // The committer date of the commit the last successful read_parents()
    // read.
    virtual std::int64_t last_date() const { return commit_date(last_object()); }
};

// Reads parents from commit objects into one reused buffer.
class ObjectParentReader final : public ParentReader {
public:
    explicit ObjectParentReader(const ObjectDatabase& odb) : m_odb(odb) {}
    Result<void> read_parents(const ObjectId& id, std::vector<ObjectId>& parents) override;
    Bytes last_object() const override { return m_buffer; }

private:
    const ObjectDatabase& m_odb;
    std::vector<std::uint8_t> m_buffer;
};

// Replaces `parents` with the ids of the "parent" lines of a commit
// object's content, which start after its "tree" line; its ids are of
// `hash`. Lines after the parents are not looked at. Fails with "object
// parsing failed".
Result<void> parse_commit_parents(Bytes commit, std::vector<ObjectId>& parents, HashAlgorithm hash);

// A commit the walk has taken from its queue, as far as the walk knows it.
struct WalkedCommit {
    ObjectId id;
    std::optional<std::uint32_t> position; // in the walk's commit-graph
    // The committer date, when the walk read the commit object; unset when
    // the parents came from the graph or the object could not be read.
    std::optional<std::int64_t> date;
    // The parents read from the object, when `date` is set; valid while
    // the commit is being asked about.
    std::span<const ObjectId> parents = {};
};

// Decides which commits the walk holds back.
class WalkBoundary {
public:
    virtual ~WalkBoundary() = default;
    virtual bool holds_back(const WalkedCommit& commit) = 0;
};

class BreadthFirstWalk {
public:
    // A walk over any parent source. `graph` may be null. `shallow` is
    // sorted (parse_shallow's order); the parents of the commits it names
    // are not queued.
    BreadthFirstWalk(std::unique_ptr<ParentReader> reader, std::shared_ptr<const CommitGraph> graph,
                     std::vector<ObjectId> shallow, const ObjectId& start);

    BreadthFirstWalk(BreadthFirstWalk&&) noexcept = default;
    BreadthFirstWalk& operator=(BreadthFirstWalk&&) noexcept = default;

    // The next commit; nullopt at the end. An error when a commit cannot be
    // read: the walk is then over, and later calls return nullopt. A commit
    // `boundary` holds back is passed over, its parents unqueued, even when
    // it could not be read.
    Result<std::optional<ObjectId>> next(WalkBoundary* boundary = nullptr);

    // The commit whose read ended the walk, once next() returned an error.
    const std::optional<ObjectId>& unreadable_commit() const { return m_unreadable; }

    // The object of the commit the last next() yielded, when the walk read
    // it for the parents; empty when they came from the commit-graph or the
    // reader keeps no object. Valid until the next call of next(). A caller
    // that needs more of the commit than its parents takes it from here
    // instead of reading the object a second time.
    Bytes yielded_object() const
    {
        return m_yielded_from_object ? m_reader->last_object() : Bytes{};
    }

private:
    // A queued commit: its graph position, or k_no_position and its id.
    struct Entry {
        std::uint32_t position;
        ObjectId id;
    };
    static constexpr std::uint32_t k_no_position = UINT32_MAX;

    Entry entry_for(const ObjectId& id) const;
    // Reads the parents of `commit` into m_parent_positions, or into
    // m_parent_ids when they come from its object; `commit.date` is then set.
    Result<void> read_parents(const Entry& entry, WalkedCommit& commit);
    // Marks the parents just read seen and, when `queue` is set, queues
    // those not seen before.
    void queue_parents(bool queue);
    // Marks a parent seen and queues it unless it was seen before or
    // `queue` is false.
    void visit(const Entry& parent, bool queue);
    void push(const Entry& entry);
    Entry pop();

    std::unique_ptr<ParentReader> m_reader;
    std::shared_ptr<const CommitGraph> m_graph;
    std::vector<ObjectId> m_shallow;

    std::vector<Entry> m_queue; // m_queue[m_head..] is waiting
    std::size_t m_head = 0;
    PositionBits m_seen_positions; // the commits the graph numbers
    ObjectIdSet m_seen_ids;        // the others
    bool m_over = false;
    bool m_yielded_from_object = false;
    std::optional<ObjectId> m_unreadable;

    std::vector<std::uint32_t> m_parent_positions;
    std::vector<ObjectId> m_parent_ids;
};

} // namespace lib_git
