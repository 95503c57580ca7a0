#include "lib_git/walk.hpp"

#include "header_line.hpp"
#include "lib_git/odb.hpp"
#include "lib_git/shallow.hpp"

#include <algorithm>
#include <bit>
#include <string_view>
#include <utility>

namespace lib_git {

namespace {

// A commit holds few parents; a queue drained this far is worth compacting.
constexpr std::size_t k_queue_compaction_threshold = 4096;
// A power of two, as the slot computation needs.
constexpr std::size_t k_initial_id_slots = 1024;
// 2^64 divided by the golden ratio, the usual multiplier for hashing by multiplication.
constexpr std::uint64_t k_hash_multiplier = 0x9E3779B97F4A7C15;

} // namespace

// Only the parent lines matter to the walk; the author, committer and
// message are checked when a listed commit is printed.
Result<void> parse_commit_parents(Bytes commit, std::vector<ObjectId>& parents)
{
    parents.clear();
    ByteReader reader(commit);
    if (!take_id_line(reader, "tree")) return fail("object parsing failed");
    while (const auto parent = take_id_line(reader, "parent")) parents.push_back(*parent);
    // A "parent" line that did not read as one is damage, not the header's end.
    const std::string_view rest(reinterpret_cast<const char*>(reader.rest().data()),
                                reader.remaining());
    if (rest.starts_with("parent ")) return fail("object parsing failed");
    return {};
}

Result<void> ObjectParentReader::read_parents(const ObjectId& id, std::vector<ObjectId>& parents)
{
    LIB_GIT_TRY(m_odb.read_commit_into(id, m_buffer));
    return parse_commit_parents(m_buffer, parents);
}

bool ObjectIdSet::insert(const ObjectId& id)
{
    if (id.is_null()) return !std::exchange(m_has_null, true);
    if ((m_count + 1) * 2 > m_slots.size()) grow();
    ObjectId& slot = m_slots[slot_of(id)];
    if (slot == id) return false;
    slot = id;
    ++m_count;
    return true;
}

bool ObjectIdSet::contains(const ObjectId& id) const
{
    if (id.is_null()) return m_has_null;
    return !m_slots.empty() && m_slots[slot_of(id)] == id;
}

// Linear probing; the table is at most half full, so a free slot exists.
// The slot comes from the top bits of the id's first 8 bytes times a large
// odd constant, so that it depends on all 64 of them: ids made to agree in
// some bits still spread over the table.
std::size_t ObjectIdSet::slot_of(const ObjectId& id) const
{
    const std::size_t mask = m_slots.size() - 1;
    std::size_t index = (ObjectIdHash{}(id)*k_hash_multiplier) >> m_shift;
    while (!m_slots[index].is_null() && m_slots[index] != id) index = (index + 1) & mask;
    return index;
}

void ObjectIdSet::grow()
{
    std::vector<ObjectId> old = std::move(m_slots);
    m_slots.assign(old.empty() ? k_initial_id_slots : old.size() * 2, ObjectId{});
    m_shift = 64 - static_cast<unsigned>(std::countr_zero(m_slots.size()));
    for (const ObjectId& id : old)
        if (!id.is_null()) m_slots[slot_of(id)] = id;
}

Result<OutgoingWalk> OutgoingWalk::start(const ObjectDatabase& odb,
                                         const std::filesystem::path& common_dir,
                                         bool use_commit_graph, const ObjectId& start)
{
    LIB_GIT_TRY_ASSIGN(auto shallow, read_shallow(common_dir));
    std::optional<CommitGraph> graph;
    if (use_commit_graph) graph = CommitGraph::load(common_dir / "objects");
    return OutgoingWalk(std::make_unique<ObjectParentReader>(odb), std::move(graph),
                        std::move(shallow), start);
}

OutgoingWalk::OutgoingWalk(std::unique_ptr<ParentReader> reader, std::optional<CommitGraph> graph,
                           std::vector<ObjectId> shallow, const ObjectId& start)
    : m_reader(std::move(reader)), m_graph(std::move(graph)), m_shallow(std::move(shallow))
{
    if (m_graph) m_seen_positions.assign((std::size_t{m_graph->size()} + 63) / 64, 0);
    visit(entry_for(start), true);
}

Result<std::optional<ObjectId>> OutgoingWalk::next()
{
    m_yielded_from_object = false;
    if (m_over || m_head == m_queue.size()) return std::nullopt;
    const Entry entry = pop();
    const bool in_graph = entry.position != k_no_position;
    const ObjectId id = in_graph ? m_graph->id_at(entry.position) : entry.id;
    // A shallow commit's parents are marked seen but not queued.
    const bool queue_parents = !is_shallow(id);

    // A damaged graph record is not fatal: the commit object says the same.
    if (in_graph && m_graph->parents_of(entry.position, m_parent_positions)) {
        for (std::uint32_t parent : m_parent_positions) visit({parent, {}}, queue_parents);
    } else if (auto read = queue_parents_from_object(id, queue_parents); !read) {
        m_over = true;
        return std::unexpected(read.error());
    } else {
        m_yielded_from_object = true;
    }
    return id;
}

OutgoingWalk::Entry OutgoingWalk::entry_for(const ObjectId& id) const
{
    if (m_graph) {
        if (auto position = m_graph->position_of(id)) return {*position, {}};
    }
    return {k_no_position, id};
}

void OutgoingWalk::visit(const Entry& parent, bool queue)
{
    if (parent.position != k_no_position) {
        std::uint64_t& word = m_seen_positions[parent.position / 64];
        const std::uint64_t bit = std::uint64_t{1} << (parent.position % 64);
        if (word & bit) return;
        word |= bit;
    } else if (!m_seen_ids.insert(parent.id)) {
        return;
    }
    if (queue) push(parent);
}

bool OutgoingWalk::is_shallow(const ObjectId& id) const
{
    return !m_shallow.empty() && std::binary_search(m_shallow.begin(), m_shallow.end(), id);
}

Result<void> OutgoingWalk::queue_parents_from_object(const ObjectId& id, bool queue)
{
    LIB_GIT_TRY(m_reader->read_parents(id, m_parent_ids));
    for (const ObjectId& parent : m_parent_ids) visit(entry_for(parent), queue);
    return {};
}

void OutgoingWalk::push(const Entry& entry)
{
    if (m_head == m_queue.size()) {
        m_queue.clear();
        m_head = 0;
    } else if (m_head >= k_queue_compaction_threshold && m_head * 2 >= m_queue.size()) {
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
    m_queue.push_back(entry);
}

OutgoingWalk::Entry OutgoingWalk::pop()
{
    return m_queue[m_head++];
}

} // namespace lib_git
