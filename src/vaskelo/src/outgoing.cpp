#include "outgoing.hpp"

#include "commit_id.hpp"
#include "commit_title.hpp"
#include "lib_cli/styling.hpp"
#include "lib_cli/terminal_text.hpp"
#include "lib_git/ancestry_search.hpp"
#include "lib_git/breadth_first_walk.hpp"
#include "lib_git/commit.hpp"
#include "lib_git/commit_graph.hpp"
#include "lib_git/object_id_list.hpp"
#include "lib_git/read_budget.hpp"
#include "lib_git/shallow.hpp"
#include "remote_tips.hpp"
#include "run_output.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vaskelo {

namespace {

using lib_git::Result;

// The titles the walk keeps: tens of thousands of normal ones, so that a
// long listing without a commit-graph is still read only once.
constexpr std::size_t k_walk_title_budget = std::size_t{4} << 20;
// How many read titles are gathered before their lines are written.
constexpr std::size_t k_burst_lines = 256;
// ... and their bytes: 256 normal titles are far below it.
constexpr std::size_t k_burst_bytes = std::size_t{1} << 20;
// The most either title buffer holds, whatever the bounds ask: the walk's
// titles stop at the budget, read ones at twice the burst bytes (a burst is
// written once it passes them, and a longer title is never gathered).
constexpr std::size_t k_max_title_buffer = std::size_t{1} << 30;

std::string_view as_text(lib_git::Bytes bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Where an outgoing commit's title is while it waits for its line.
enum class TitleSource : unsigned char { Unread, Kept, Burst };

// The outgoing commits in walk order, with the titles known so far. When
// the walk had to read a commit object for its parents anyway, the title is
// taken from it right away, so that a history without a commit-graph is not
// read twice; those titles share one buffer of at most `walk_budget` bytes,
// and a title that does not fit is read again when its line is printed, so
// that huge messages are never held all at once. Titles read for printing
// share another buffer, emptied whenever their lines are out.
//
// An entry is 12 bytes and its id the hash's size apart from it: a whole
// history costs 32 bytes a commit for SHA-1. Title offsets fit 32 bits, as
// both buffers stay below k_max_title_buffer.
struct OutgoingList {
    struct Entry {
        TitleSource source = TitleSource::Unread;
        std::uint32_t title_begin = 0;
        std::uint32_t title_size = 0;
    };

    OutgoingList(std::size_t budget, lib_git::HashAlgorithm hash)
        : walk_budget(std::min(budget, k_max_title_buffer)), ids(hash)
    {
    }

    std::size_t walk_budget;
    std::vector<Entry> entries;
    lib_git::ObjectIdList ids; // ids[i] is the commit of entries[i]
    std::string kept;          // titles taken during the walk
    std::string burst;         // titles read for printing whose lines are not out yet

    void add(const CommitId& id, lib_git::Bytes object, lib_git::CommitView& commit,
             std::string& storage)
    {
        entries.push_back(Entry{});
        ids.push_back(id);
        // A commit that does not parse keeps no title; printing reads it
        // again and reports the failure in its place in the listing.
        if (object.empty() || !lib_git::parse_commit_into(object, commit, id.hash)) return;
        const std::string_view message = as_text(commit.message);
        const std::size_t room = walk_budget - kept.size();
        // The raw title bounds the work before the title is made.
        if (raw_title(message).size() > room) return;
        const std::string_view title = commit_title(message, storage);
        if (title.size() <= room) set_title(entries.back(), TitleSource::Kept, kept, title);
    }

    void set_burst_title(std::size_t index, std::string_view title)
    {
        set_title(entries[index], TitleSource::Burst, burst, title);
    }

    std::string_view title_of(const Entry& entry) const
    {
        const std::string& buffer = entry.source == TitleSource::Kept ? kept : burst;
        return std::string_view(buffer).substr(entry.title_begin, entry.title_size);
    }

private:
    static void set_title(Entry& entry, TitleSource source, std::string& buffer,
                          std::string_view title)
    {
        entry.source = source;
        entry.title_begin = static_cast<std::uint32_t>(buffer.size());
        entry.title_size = static_cast<std::uint32_t>(title.size());
        buffer += title;
    }
};

// Whether the commit-graph is used, as the levels read before settling say.
bool provisional_commit_graph_setting(const lib_git::Repository& repo)
{
    return repo.provisional_bool(lib_git::ProvisionalSetting::CommitGraph).value_or(true);
}

bool commit_graph_setting(const lib_git::Repository& repo, const lib_git::Settled& settled)
{
    return repo.settled_config(settled).get_bool("core.commitGraph").value_or(true);
}

// The commit-graph a pass uses: none when the setting turns it off or the
// repository has no usable one.
std::shared_ptr<const lib_git::CommitGraph> graph_for(const lib_git::Repository& repo,
                                                      bool use_commit_graph)
{
    if (!use_commit_graph) return nullptr;
    return lib_git::shared_graph(
        lib_git::CommitGraph::load(repo.common_dir / "objects", repo.odb.hash()));
}

// Holds back the commits a remote-tracking branch contains: they are on the
// remote, and so is everything they lead to.
class PushedBoundary final : public lib_git::WalkBoundary {
public:
    PushedBoundary(const lib_git::Repository& repo,
                   std::shared_ptr<const lib_git::CommitGraph> graph,
                   std::vector<lib_git::ObjectId> shallow, const RemoteTipSet& tips,
                   const lib_git::AncestrySearch::KnownPositions& tip_positions)
        : m_search(std::make_unique<lib_git::ObjectParentReader>(repo.odb), std::move(graph),
                   std::move(shallow), tips, tip_positions)
    {
    }

    bool holds_back(const lib_git::WalkedCommit& commit) override
    {
        return m_search.contains(commit);
    }

private:
    lib_git::AncestrySearch m_search;
};

// The outgoing commits, in the walk's order: breadth first from HEAD, each
// commit once, leaving out the commits a remote-tracking branch contains
// and not going past them. A commit that cannot be read ends the list
// where it stands; `unreadable` is then the warning that says so.
Result<OutgoingList> collect_outgoing(const lib_git::Repository& repo, const CommitId& head,
                                      const RemoteTipSet& tips,
                                      const lib_git::AncestrySearch::KnownPositions& tip_positions,
                                      std::shared_ptr<const lib_git::CommitGraph> graph,
                                      std::size_t walk_budget,
                                      std::optional<std::string>& unreadable)
{
    LIB_GIT_TRY_ASSIGN(auto shallow, lib_git::read_shallow(repo.common_dir, repo.odb.hash()));
    PushedBoundary pushed(repo, graph, shallow, tips, tip_positions);
    lib_git::BreadthFirstWalk walk(std::make_unique<lib_git::ObjectParentReader>(repo.odb),
                                   std::move(graph), std::move(shallow), head);

    OutgoingList outgoing(walk_budget, head.hash);
    lib_git::CommitView commit;
    std::string storage;
    unreadable.reset();
    for (;;) {
        const auto next = walk.next(&pushed);
        if (!next) {
            unreadable = "the listing ended early: commit " + walk.unreadable_commit()->hex() +
                         " could not be read: " + next.error().message;
            break;
        }
        if (!next->has_value()) break;
        outgoing.add(**next, walk.yielded_object(), commit, storage);
    }
    return outgoing;
}

// What a listing line holds before the title: the short id in bright
// yellow and a space, in `prefix`, the caller's buffer reused from line to
// line.
void render_prefix(std::string& prefix, const CommitId& id)
{
    prefix.clear();
    lib_cli::StyledText::with_foreground(short_id(id), lib_cli::TerminalColor::BrightYellow)
        .render_to(prefix);
    prefix += ' ';
}

// Writes one listing line whole: the prefix, the title, which is not
// copied, and a line feed.
RunResult<void> print_line(const lib_git::Settled& settled, std::string& prefix, const CommitId& id,
                           std::string_view title)
{
    render_prefix(prefix, id);
    return write_line(settled, prefix, title);
}

// How a commit is reported when reading or printing it runs out of memory:
// as a commit that could not be read, never as an abort.
lib_git::Error out_of_memory_error()
{
    return lib_git::Error{"not enough memory to read the commit", nullptr};
}

// The raw message of a listed commit whose object the walk did not keep,
// from the object as read: a view into the object.
Result<std::string_view> message_of_read(Result<lib_git::Bytes> object, lib_git::HashAlgorithm hash,
                                         lib_git::CommitView& commit)
{
    LIB_GIT_TRY_ASSIGN(const lib_git::Bytes bytes, std::move(object));
    LIB_GIT_TRY(lib_git::parse_commit_into(bytes, commit, hash));
    return as_text(commit.message);
}

// Writes the line of a commit whose title is printed straight from its raw
// message, made in pieces as it is written: no copy of the title is held.
RunResult<void> print_line_from_message(const lib_git::Settled& settled, std::string& prefix,
                                        const CommitId& id, std::string_view message)
{
    render_prefix(prefix, id);
    return write_line(settled, prefix, [message](const lib_cli::TextSink& sink) {
        write_commit_title(message, sink);
    });
}

// Prints the list in order. The titles the walk did not keep are read as
// one batch; the lines go out in bursts of up to `bounds.burst_lines` read
// titles, each line still its own write. Written back to back, they reach a
// reader at the other end of a pipe while it is still busy with the ones
// before, rather than waking it for every line. A burst goes out early once
// its titles pass `bounds.burst_bytes`, and a title whose raw form is longer
// than that is printed straight from the object it was read from, made as
// it is written, so that only one huge title is ever held, and only in its
// object. A title that cannot be read fails the run after the
// lines before it.
RunResult<void> print_outgoing(const lib_git::Settled& settled, const lib_git::ObjectDatabase& odb,
                               OutgoingList& outgoing, const TitleBounds& bounds)
{
    // Keeps the burst buffer below k_max_title_buffer; the output is the same.
    const std::size_t burst_bytes = std::min(bounds.burst_bytes, k_max_title_buffer / 2);
    std::vector<std::size_t> unread;
    lib_git::ObjectIdList unread_ids(outgoing.ids.hash());
    for (std::size_t i = 0; i < outgoing.entries.size(); ++i) {
        if (outgoing.entries[i].source != TitleSource::Unread) continue;
        unread.push_back(i);
        unread_ids.push_back(outgoing.ids[i]);
    }

    std::string line;
    std::size_t printed = 0;
    // Prints the entries before `end`; their titles are all known. The read
    // titles among them are then all out, and their buffer is emptied.
    const auto print_until = [&](std::size_t end) -> RunResult<void> {
        for (; printed < end; ++printed) {
            const OutgoingList::Entry& entry = outgoing.entries[printed];
            if (auto done =
                    print_line(settled, line, outgoing.ids[printed], outgoing.title_of(entry));
                !done)
                return done;
        }
        outgoing.burst.clear();
        return {};
    };
    lib_git::CommitView commit;
    std::string storage;
    std::size_t read = 0;
    std::size_t burst_lines = 0;
    RunResult<void> outcome;
    // One read title: printed now, kept for its burst, or the failure that
    // ends the listing.
    const auto take = [&](std::size_t index, Result<lib_git::Bytes> object) {
        const auto message = message_of_read(std::move(object), odb.hash(), commit);
        if (!message) {
            outcome = print_until(index);
            if (outcome) outcome = std::unexpected(message.error());
            return false;
        }
        if (raw_title(*message).size() > burst_bytes) {
            outcome = print_until(index);
            if (outcome)
                outcome = print_line_from_message(settled, line, outgoing.ids[index], *message);
            ++printed;
            burst_lines = 0;
            return outcome.has_value();
        }
        outgoing.set_burst_title(index, commit_title(*message, storage));
        if (++burst_lines == bounds.burst_lines || outgoing.burst.size() > burst_bytes) {
            outcome = print_until(index + 1);
            burst_lines = 0;
        }
        return outcome.has_value();
    };
    odb.read_commits(unread_ids, [&](Result<lib_git::Bytes> object) {
        const std::size_t index = unread[read++];
        try {
            return take(index, std::move(object));
        } catch (const std::bad_alloc&) {
            // The title's copies are let go before the lines before it are
            // printed.
            storage = std::string();
            outcome = print_until(index);
            if (outcome) outcome = std::unexpected(out_of_memory_error());
            return false;
        }
    });
    if (!outcome) return outcome;
    return print_until(outgoing.entries.size());
}

// The tips and the outgoing commits under one commit-graph setting, with
// `graph` loaded for it (null for none): one commit-graph serves the peeling
// of the tips, the walk and the search beside it. Each warning is written
// as it comes, so none is held; the first one settles the configuration.
// When the settled configuration says otherwise about the commit-graph, the
// pass is `stale`: it shows no warning from then on, and its outcome is of
// no use. When settling fails, that failure is the whole outcome of the run
// and no warning is shown.
Result<OutgoingList> collect_pass(lib_git::Repository& repo, const CommitId& head,
                                  bool use_commit_graph,
                                  const std::shared_ptr<const lib_git::CommitGraph>& graph,
                                  const TitleBounds& bounds, std::optional<std::string>& unreadable,
                                  bool& stale)
{
    stale = false;
    const auto warn_when_settled = [&](std::string_view warning) {
        const auto settled = repo.settle();
        if (!settled) return;
        if (commit_graph_setting(repo, *settled) != use_commit_graph) stale = true;
        if (!stale) warn(*settled, warning);
    };
    // The positions found while peeling serve the search too, when there
    // are few: the search would read them from the graph's files again.
    // From a batch's size on, the peeling has mapped the graph's pages, and
    // looking each tip up again costs less than keeping and searching them
    // all.
    constexpr std::size_t k_kept_positions = lib_git::k_mapped_batch;
    lib_git::AncestrySearch::KnownPositions tip_positions;
    bool keep_positions = true;
    KnownCommit known_commit;
    if (graph)
        known_commit = [&](const lib_git::ObjectId& id) {
            const auto position = graph->position_of(id);
            if (position && keep_positions) {
                keep_positions = tip_positions.size() < k_kept_positions;
                if (keep_positions)
                    tip_positions.emplace_back(id, *position);
                else
                    tip_positions = {};
            }
            return position.has_value();
        };
    auto tips = collect_remote_tips(repo, warn_when_settled, known_commit);
    if (stale) return OutgoingList(bounds.walk_budget, head.hash);
    LIB_GIT_TRY(tips);
    std::sort(tip_positions.begin(), tip_positions.end());
    return collect_outgoing(repo, head, *tips, tip_positions, graph, bounds.walk_budget,
                            unreadable);
}

// The configuration is completed (Repository::settle()) as late as a run
// allows, so that the installation's `git` child runs while the history is
// read: at the first warning, or else once the walk is done, since writing
// takes what only settling gives. What comes before it reads nothing the
// installation's file could change but the commit-graph setting, which the
// levels read so far decide until then: a pass made under the wrong one is
// made again.
RunResult<void> walk_and_print(lib_git::Repository& repo, const TitleBounds& bounds)
{
    LIB_GIT_TRY_ASSIGN(const CommitId head, repo.refs.resolve_head(repo.odb));
    const bool provisional_setting = provisional_commit_graph_setting(repo);
    auto provisional_graph = graph_for(repo, provisional_setting);
    const bool had_graph = provisional_graph != nullptr;
    std::optional<std::string> unreadable;
    bool stale = false;
    auto outgoing =
        collect_pass(repo, head, provisional_setting, provisional_graph, bounds, unreadable, stale);
    // Printing needs no graph: its files are let go while the child may
    // still run, rather than after it.
    provisional_graph.reset();

    LIB_GIT_TRY_ASSIGN(const lib_git::Settled settled, repo.settle());
    const bool settled_setting = commit_graph_setting(repo, settled);
    if (settled_setting != provisional_setting) {
        // Without a usable graph, both settings make the same pass.
        const auto settled_graph = graph_for(repo, settled_setting);
        if (stale || had_graph || settled_graph)
            outgoing =
                collect_pass(repo, head, settled_setting, settled_graph, bounds, unreadable, stale);
    }
    LIB_GIT_TRY(outgoing);

    LIB_GIT_TRY(print_outgoing(settled, repo.odb, *outgoing, bounds));
    // The listing stands as far as it got; the warning says it is short.
    if (unreadable) warn(settled, *unreadable);
    return {};
}

} // namespace

RunResult<void> list_outgoing(lib_git::Repository& repo)
{
    return list_outgoing(repo, TitleBounds{k_walk_title_budget, k_burst_lines, k_burst_bytes});
}

// A failure is an outcome too: it waits for the configuration like output
// does. A failed write comes after settling, as every write does.
RunResult<void> list_outgoing(lib_git::Repository& repo, const TitleBounds& bounds)
{
    auto listed = walk_and_print(repo, bounds);
    if (!listed) {
        if (auto* error = std::get_if<lib_git::Error>(&listed.error()))
            *error = repo.failure_once_settled(std::move(*error));
    }
    return listed;
}

} // namespace vaskelo
