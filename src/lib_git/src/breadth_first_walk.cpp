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

Result<BreadthFirstWalk> BreadthFirstWalk::start(const ObjectDatabase& odb,
                                                 const std::filesystem::path& common_dir,
                                                 bool use_commit_graph, const ObjectId& start)
{
    LIB_GIT_TRY_ASSIGN(auto shallow, read_shallow(common_dir));
    std::optional<CommitGraph> graph;
    if (use_commit_graph) graph = CommitGraph::load(common_dir / "objects");
    return BreadthFirstWalk(std::make_unique<ObjectParentReader>(odb), std::move(graph),
                            std::move(shallow), start);
}

BreadthFirstWalk::BreadthFirstWalk(std::unique_ptr<ParentReader> reader,
                                   std::optional<CommitGraph> graph, std::vector<ObjectId> shallow,
                                   const ObjectId& start)
    : m_reader(std::move(reader)), m_graph(std::move(graph)), m_shallow(std::move(shallow))
{
    if (m_graph) m_seen_positions.assign((std::size_t{m_graph->size()} + 63) / 64, 0);
    visit(entry_for(start), true);
}

Result<std::optional<ObjectId>> BreadthFirstWalk::next()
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

BreadthFirstWalk::Entry BreadthFirstWalk::entry_for(const ObjectId& id) const
{
    if (m_graph) {
        if (auto position = m_graph->position_of(id)) return {*position, {}};
    }
    return {k_no_position, id};
}

void BreadthFirstWalk::visit(const Entry& parent, bool queue)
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

bool BreadthFirstWalk::is_shallow(const ObjectId& id) const
{
    return !m_shallow.empty() && std::binary_search(m_shallow.begin(), m_shallow.end(), id);
}

Result<void> BreadthFirstWalk::queue_parents_from_object(const ObjectId& id, bool queue)
{
    LIB_GIT_TRY(m_reader->read_parents(id, m_parent_ids));
    for (const ObjectId& parent : m_parent_ids) visit(entry_for(parent), queue);
    return {};
}

void BreadthFirstWalk::push(const Entry& entry)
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

BreadthFirstWalk::Entry BreadthFirstWalk::pop()
{
    return m_queue[m_head++];
}

} // namespace lib_git
