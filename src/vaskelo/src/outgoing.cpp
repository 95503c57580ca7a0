#include "outgoing.hpp"

#include "commit_title.hpp"
#include "lib_cli/output.hpp"
#include "lib_cli/styling.hpp"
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
        if (!object.empty() && lib_git::parse_commit_into(object, commit)) {
            const std::string title = commit_title(as_text(commit.message));
            entry.has_title = true;
            entry.title_begin = titles.size();
            entry.title_size = title.size();
            titles += title;
        }
        entries.push_back(entry);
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
    line += title;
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

// Prints the list in order. The titles the walk did not keep are read in one
// batch as the lines are printed; a title that cannot be read fails the run
// after the lines before it.
Result<void> print_outgoing(const lib_git::ObjectDatabase& odb, const OutgoingList& outgoing)
{
    std::vector<CommitId> unread;
    for (const OutgoingList::Entry& entry : outgoing.entries)
        if (!entry.has_title) unread.push_back(entry.id);

    std::string line;
    lib_git::CommitView commit;
    auto next = outgoing.entries.begin();
    // Prints the entries up to the next one whose title is still unread.
    const auto print_kept_titles = [&]() -> Result<void> {
        for (; next != outgoing.entries.end() && next->has_title; ++next)
            if (auto printed = print_line(line, next->id, outgoing.title_of(*next)); !printed)
                return printed;
        return {};
    };
    Result<void> outcome;
    odb.read_commits(unread, [&](Result<lib_git::Bytes> object) {
        outcome = print_kept_titles();
        if (!outcome) return false;
        auto title = title_of_read(std::move(object), commit);
        if (!title)
            outcome = std::unexpected(title.error());
        else
            outcome = print_line(line, next->id, *title);
        ++next;
        return outcome.has_value();
    });
    if (!outcome) return outcome;
    return print_kept_titles();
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
