/*
 * Lists commits breadth first from a start commit, one per call to next(). Each call pops an
 * entry, gets its parents from the commit graph or, failing that, from the commit object, and
 * queues those not seen before. The two parent lists are scratch state: read_parents() fills them
 * and queue_parents() consumes them before the next pop.
 */
#include "lib_git/breadth_first_walk.hpp"

#include "header_line.hpp"
#include "lib_git/odb.hpp"
#include "lib_git/shallow.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace lib_git {

namespace {

// A commit holds few parents; a queue drained this far is worth compacting.
constexpr std::size_t k_queue_compaction_threshold = 4096;

} // namespace

// Only the parent lines matter to the walk; the author, committer and
// message are checked when a listed commit is printed.
Result<void> parse_commit_parents(Bytes commit, std::vector<ObjectId>& parents, HashAlgorithm hash)
{
    parents.clear();
    ByteReader reader(commit);
    if (!take_id_line(reader, "tree", hash)) return fail("object parsing failed");
    while (const auto parent = take_id_line(reader, "parent", hash)) parents.push_back(*parent);
    // A "parent" line that did not read as one is damage, not the header's end.
    const std::string_view rest(reinterpret_cast<const char*>(reader.rest().data()),
                                reader.remaining());
    if (rest.starts_with("parent ")) return fail("object parsing failed");
    return {};
}

Result<void> ObjectParentReader::read_parents(const ObjectId& id, std::vector<ObjectId>& parents)
{
    LIB_GIT_TRY(m_odb.read_commit_into(id, m_buffer));
    return parse_commit_parents(m_buffer, parents, m_odb.hash());
}

BreadthFirstWalk::BreadthFirstWalk(std::unique_ptr<ParentReader> reader,
                                   std::shared_ptr<const CommitGraph> graph,
                                   std::vector<ObjectId> shallow, const ObjectId& start)
    : m_reader(std::move(reader)), m_graph(std::move(graph)), m_shallow(std::move(shallow))
{
    // Must precede the visit below, which may already mark the start's position in this set.
    if (m_graph) m_seen_positions = PositionBits(m_graph->size());
    visit(entry_for(start), true);
}

Result<std::optional<ObjectId>> BreadthFirstWalk::next(WalkBoundary* boundary)
{
    m_yielded_from_object = false;
    while (!m_over && m_head < m_queue.size()) {
        const Entry entry = pop();
        WalkedCommit commit;
        // Entries with a graph position carry an empty id, so the id has to come from the graph.
        commit.id = entry.position != k_no_position ? m_graph->id_at(entry.position) : entry.id;
        if (entry.position != k_no_position) commit.position = entry.position;
        auto read = read_parents(entry, commit);
        // Tested before the read error, so a held-back commit that cannot be read is skipped
        // without ending the walk. Its parents are neither marked nor queued from here.
        if (boundary != nullptr && boundary->holds_back(commit)) continue;
        if (!read) {
            // Later calls return nullopt, even if entries are still queued.
            m_over = true;
            m_unreadable = commit.id;
            return std::unexpected(read.error());
        }
        m_yielded_from_object = commit.date.has_value();
        // A shallow commit's parents are marked seen but not queued.
        queue_parents(!is_shallow(m_shallow, commit.id));
        return commit.id;
    }
    return std::nullopt;
}

Result<void> BreadthFirstWalk::read_parents(const Entry& entry, WalkedCommit& commit)
{
    m_parent_positions.clear();
    m_parent_ids.clear();
    // A damaged graph record is not fatal: the commit object says the same.
    if (entry.position != k_no_position && m_graph->parents_of(entry.position, m_parent_positions))
        return {};
    // A failed graph lookup can leave the first parents of a merge behind; queue_parents() would
    // visit them besides the ids read below.
    m_parent_positions.clear();
    LIB_GIT_TRY(m_reader->read_parents(commit.id, m_parent_ids));
    commit.date = m_reader->last_date();
    commit.parents = m_parent_ids;
    return {};
}

// With `queue` false, a parent not seen before is never listed, even when another path reaches it
// later.
void BreadthFirstWalk::queue_parents(bool queue)
{
    for (std::uint32_t parent : m_parent_positions) visit({parent, {}}, queue);
    for (const ObjectId& parent : m_parent_ids) visit(entry_for(parent), queue);
}

BreadthFirstWalk::Entry BreadthFirstWalk::entry_for(const ObjectId& id) const
{
    if (m_graph) {
        // A commit the graph knows is tracked by position, however it was reached; otherwise it
        // could be listed once from each seen set.
        if (auto position = m_graph->position_of(id)) return {*position, {}};
    }
    return {k_no_position, id};
}

void BreadthFirstWalk::visit(const Entry& parent, bool queue)
{
    const bool first_time = parent.position != k_no_position
                                ? m_seen_positions.insert(parent.position)
                                : m_seen_ids.insert(parent.id);
    if (first_time && queue) push(parent);
}

void BreadthFirstWalk::push(const Entry& entry)
{
    if (m_head == m_queue.size()) {
        m_queue.clear();
        // Erasing waits until at least half the queue is drained, so no more entries move than are
        // dropped: with the head at 4096, a queue of 8192 is compacted, one of 10000 is not yet.
        m_head = 0;
    } else if (m_head >= k_queue_compaction_threshold && m_head * 2 >= m_queue.size()) {
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
    m_queue.push_back(entry);
}

BreadthFirstWalk::Entry BreadthFirstWalk::pop()
{
    // The caller must have checked that an entry is left.
    return m_queue[m_head++];
}

} // namespace lib_git
