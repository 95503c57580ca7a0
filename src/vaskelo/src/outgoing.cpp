#include "outgoing.hpp"

#include "commit_id.hpp"
#include "commit_title.hpp"
#include "lib_cli/styling.hpp"
#include "lib_cli/terminal_text.hpp"
#include "lib_git/commit.hpp"
#include "lib_git/history.hpp"
#include "lib_git/object_id_list.hpp"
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

// Holds back the commits a remote-tracking branch contains: they are on the
// remote, and so is everything they lead to.
class PushedBoundary final : public lib_git::WalkBoundary {
public:
    explicit PushedBoundary(lib_git::AncestrySearch& search) : m_search(search) {}

    bool holds_back(const lib_git::WalkedCommit& commit) override
    {
        return m_search.contains(commit);
    }

private:
    lib_git::AncestrySearch& m_search;
};

// What one pass made: the outgoing commits, the warning that says the
// listing ended early, if it did, and whether the pass is stale (see
// collect_pass()).
struct Pass {
    OutgoingList listing;
    std::optional<std::string> unreadable;
    bool stale = false;
};

// The outgoing commits, in the walk's order: breadth first from HEAD, each
// commit once, leaving out the commits a remote-tracking branch contains
// and not going past them. A commit that cannot be read ends the list
// where it stands, with the warning that says so.
Result<Pass> collect_outgoing(lib_git::History& history, const CommitId& head,
                              const RemoteTipSet& tips, std::size_t walk_budget)
{
    LIB_GIT_TRY_ASSIGN(auto walked, history.walk(head, tips));
    PushedBoundary pushed(*walked.search);
    Pass pass{OutgoingList(walk_budget, head.hash), {}, false};
    lib_git::CommitView commit;
    std::string storage;
    for (;;) {
        const auto next = walked.walk.next(&pushed);
        if (!next) {
            pass.unreadable = "the listing ended early: commit " +
                              walked.walk.unreadable_commit()->hex() +
                              " could not be read: " + next.error().message;
            break;
        }
        if (!next->has_value()) break;
        pass.listing.add(**next, walked.walk.yielded_object(), commit, storage);
    }
    return pass;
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

// The tips and the outgoing commits over one history: its commit-graph
// serves the peeling of the tips, the walk and the search beside it. Each
// warning is written as it comes, so none is held; the first one settles the
// configuration. When the settled configuration names another commit-graph
// setting, the pass is stale: it shows no warning from then on, and its
// outcome is of no use. When settling fails, that failure is the whole
// outcome of the run and no warning is shown.
Result<Pass> collect_pass(lib_git::Repository& repo, lib_git::History& history,
                          const CommitId& head, const TitleBounds& bounds)
{
    bool stale = false;
    const auto warn_when_settled = [&](std::string_view warning) {
        const auto settled = repo.settle();
        if (!settled) return;
        if (history.setting_changed(*settled)) stale = true;
        if (!stale) warn(*settled, warning);
    };
    KnownCommit known_commit;
    if (history.has_graph())
        known_commit = [&](const lib_git::ObjectId& id) { return history.knows(id); };
    auto tips = collect_remote_tips(repo, warn_when_settled, known_commit);
    if (stale) return Pass{OutgoingList(bounds.walk_budget, head.hash), {}, true};
    LIB_GIT_TRY(tips);
    return collect_outgoing(history, head, *tips, bounds.walk_budget);
}

// The configuration is completed (Repository::settle()) as late as a run
// allows, so that the installation's `git` child runs while the history is
// read: at the first warning, or else once the walk is done, since writing
// takes what only settling gives. What comes before it reads nothing the
// installation's file could change but the history's commit-graph setting:
// a pass made under the wrong one is made again.
RunResult<void> walk_and_print(lib_git::Repository& repo, const TitleBounds& bounds)
{
    LIB_GIT_TRY_ASSIGN(const CommitId head, repo.refs.resolve_head(repo.odb));
    lib_git::History history(repo);
    auto pass = collect_pass(repo, history, head, bounds);
    // Printing needs no graph: its files are let go while the child may
    // still run, rather than after it.
    history.release_graph();

    LIB_GIT_TRY_ASSIGN(const lib_git::Settled settled, repo.settle());
    const bool stale = pass && pass->stale;
    if (history.settle(settled) || stale) pass = collect_pass(repo, history, head, bounds);
    LIB_GIT_TRY(pass);

    LIB_GIT_TRY(print_outgoing(settled, repo.odb, pass->listing, bounds));
    // The listing stands as far as it got; the warning says it is short.
    if (pass->unreadable) warn(settled, *pass->unreadable);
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
