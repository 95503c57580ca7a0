#include "outgoing.hpp"

#include "commit_title.hpp"
#include "lib_cli/output.hpp"
#include "lib_cli/styling.hpp"
#include "lib_cli/terminal_text.hpp"
#include "lib_git/commit.hpp"
#include "lib_git/walk.hpp"
#include "remote_tips.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace vaskelo {

namespace {

using lib_git::CommitId;
using lib_git::Result;

// How many read titles are gathered before their lines are written.
constexpr std::size_t k_burst_lines = 256;

std::string_view as_text(lib_git::Bytes bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The outgoing commits in walk order. When the walk had to read a commit
// object for its parents anyway, the title is taken from it right away, so
// that a history without a commit-graph is not read twice; all titles share
// one buffer.
struct OutgoingList {
    struct Entry {
        CommitId id;
        bool has_title = false;
        std::size_t title_begin = 0;
        std::size_t title_size = 0;
    };

    std::vector<Entry> entries;
    std::string titles;

    void add(const CommitId& id, lib_git::Bytes object, lib_git::CommitView& commit)
    {
        Entry entry{id};
        // A commit that does not parse keeps no title; printing reads it
        // again and reports the failure in its place in the listing.
        entries.push_back(entry);
        if (!object.empty() && lib_git::parse_commit_into(object, commit))
            set_title(entries.size() - 1, commit_title(as_text(commit.message)));
    }

    void set_title(std::size_t index, std::string_view title)
    {
        Entry& entry = entries[index];
        entry.has_title = true;
        entry.title_begin = titles.size();
        entry.title_size = title.size();
        titles += title;
    }

    std::string_view title_of(const Entry& entry) const
    {
        return std::string_view(titles).substr(entry.title_begin, entry.title_size);
    }
};

// The commits the walk yields before the first remote-tracking tip. A walk
// error ends the list where it stands; it is not reported.
bool uses_commit_graph(const lib_git::Repository& repo)
{
    return repo.config_bool("core.commitGraph").value_or(true);
}

Result<OutgoingList> collect_outgoing(const lib_git::Repository& repo, const CommitId& head,
                                      const RemoteTipSet& tips, bool use_commit_graph)
{
    auto walk = lib_git::OutgoingWalk::start(repo.odb, repo.common_dir, use_commit_graph, head);
    if (!walk) return std::unexpected(walk.error());

    OutgoingList outgoing;
    lib_git::CommitView commit;
    for (;;) {
        const auto next = walk->next();
        if (!next || !next->has_value() || tips.contains(**next)) break;
        outgoing.add(**next, walk->yielded_object(), commit);
    }
    return outgoing;
}

// Writes one listing line whole: the short id in bright yellow, a space,
// the title. `line` is the caller's buffer, reused from line to line.
Result<void> print_line(std::string& line, const CommitId& id, std::string_view title)
{
    line.clear();
    lib_cli::StyledText::with_foreground(short_id(id), lib_cli::TerminalColor::BrightYellow)
        .render_to(line);
    line += ' ';
    lib_cli::append_untrusted_text(line, title);
    line += '\n';
    if (!lib_cli::write_stdout(line)) return lib_git::fail("");
    return {};
}

// The title of a listed commit whose object the walk did not keep, from
// the object as read.
Result<std::string> title_of_read(Result<lib_git::Bytes> object, lib_git::CommitView& commit)
{
    if (!object) return std::unexpected(object.error());
    auto parsed = lib_git::parse_commit_into(*object, commit);
    if (!parsed) return std::unexpected(parsed.error());
    return commit_title(as_text(commit.message));
}

// Prints the list in order. The titles the walk did not keep are read as
// one batch; the lines go out in bursts of up to k_burst_lines read titles,
// each line still its own write. Written back to back, they reach a reader
// at the other end of a pipe while it is still busy with the ones before,
// rather than waking it for every line. A title that cannot be read fails
// the run after the lines before it.
Result<void> print_outgoing(const lib_git::ObjectDatabase& odb, OutgoingList& outgoing)
{
    std::vector<std::size_t> unread;
    std::vector<CommitId> unread_ids;
    for (std::size_t i = 0; i < outgoing.entries.size(); ++i) {
        if (outgoing.entries[i].has_title) continue;
        unread.push_back(i);
        unread_ids.push_back(outgoing.entries[i].id);
    }

    std::string line;
    std::size_t printed = 0;
    // Prints the entries before `end`; their titles are all known.
    const auto print_until = [&](std::size_t end) -> Result<void> {
        for (; printed < end; ++printed) {
            const OutgoingList::Entry& entry = outgoing.entries[printed];
            if (auto done = print_line(line, entry.id, outgoing.title_of(entry)); !done)
                return done;
        }
        return {};
    };
    lib_git::CommitView commit;
    std::size_t read = 0;
    Result<void> outcome;
    odb.read_commits(unread_ids, [&](Result<lib_git::Bytes> object) {
        const std::size_t index = unread[read++];
        auto title = title_of_read(std::move(object), commit);
        if (!title) {
            outcome = print_until(index);
            if (outcome) outcome = std::unexpected(title.error());
            return false;
        }
        outgoing.set_title(index, *title);
        if (read % k_burst_lines == 0) outcome = print_until(index + 1);
        return outcome.has_value();
    });
    if (!outcome) return outcome;
    return print_until(outgoing.entries.size());
}

} // namespace

// The configuration is completed (Repository::settle()) only here, before
// the first output and before any other outcome, so that the installation's
// `git` child runs while the history is read. What comes before it reads
// nothing the installation's file could change but the commit-graph setting,
// and a walk made under the wrong one is made again; output and outcome are
// those of a run that waited at the open.
Result<void> list_outgoing(lib_git::Repository& repo)
{
    const auto settled_failure = [&](lib_git::Error error,
                                     const std::vector<std::string>& warnings) -> Result<void> {
        if (auto settled = repo.settle(); !settled) return settled;
        log_warnings(warnings);
        return std::unexpected(std::move(error));
    };

    const auto head = repo.refs.resolve_head(repo.odb);
    if (!head) return settled_failure(head.error(), {});
    std::vector<std::string> warnings;
    const auto tips = collect_remote_tips(repo, warnings);
    if (!tips) return settled_failure(tips.error(), warnings);
    const bool walked_with_graph = uses_commit_graph(repo);
    auto outgoing = collect_outgoing(repo, *head, *tips, walked_with_graph);
    if (!outgoing) return settled_failure(outgoing.error(), warnings);

    if (auto settled = repo.settle(); !settled) return settled;
    log_warnings(warnings);
    if (uses_commit_graph(repo) != walked_with_graph) {
        outgoing = collect_outgoing(repo, *head, *tips, !walked_with_graph);
        if (!outgoing) return std::unexpected(outgoing.error());
    }

    return print_outgoing(repo.odb, *outgoing);
}

} // namespace vaskelo
