#include "outgoing.hpp"

#include "commit_title.hpp"
#include "lib_cli/output.hpp"
#include "lib_cli/styling.hpp"
#include "lib_git/commit.hpp"
#include "lib_git/walk.hpp"
#include "remote_tips.hpp"

#include <string_view>
#include <vector>

namespace vaskelo {

namespace {

using lib_git::CommitId;
using lib_git::Result;

// The commits the walk yields before the first remote-tracking tip. A walk
// error ends the list where it stands; it is not reported.
Result<std::vector<CommitId>> collect_outgoing(const lib_git::Repository& repo,
                                               const CommitId& head, const RemoteTipSet& tips)
{
    const bool use_commit_graph = repo.config_bool("core.commitGraph").value_or(true);
    auto walk = lib_git::OutgoingWalk::start(repo.odb, repo.common_dir, use_commit_graph, head);
    if (!walk) return std::unexpected(walk.error());

    std::vector<CommitId> outgoing;
    for (;;) {
        const auto next = walk->next();
        if (!next || !next->has_value() || tips.contains(**next)) break;
        outgoing.push_back(**next);
    }
    return outgoing;
}

// Prints one listing line, written whole. `buffer` holds the commit object
// and is reused from line to line.
Result<void> print_line(const lib_git::ObjectDatabase& odb, const CommitId& id,
                        std::vector<std::uint8_t>& buffer, lib_git::CommitView& commit)
{
    std::string line;
    lib_cli::StyledText::with_foreground(short_id(id), lib_cli::TerminalColor::BrightYellow)
        .render_to(line);
    auto read = odb.read_commit_into(id, buffer);
    if (!read) return read;
    auto parsed = lib_git::parse_commit_into(buffer, commit);
    if (!parsed) return parsed;

    line += ' ';
    line += commit_title(std::string_view(reinterpret_cast<const char*>(commit.message.data()),
                                          commit.message.size()));
    line += '\n';
    if (!lib_cli::write_stdout(line)) return lib_git::fail("");
    return {};
}

} // namespace

Result<void> list_outgoing(const lib_git::Repository& repo)
{
    const auto head = repo.refs.resolve_head(repo.odb);
    if (!head) return std::unexpected(head.error());
    const auto tips = collect_remote_tips(repo);
    if (!tips) return std::unexpected(tips.error());
    const auto outgoing = collect_outgoing(repo, *head, *tips);
    if (!outgoing) return std::unexpected(outgoing.error());

    std::vector<std::uint8_t> buffer;
    lib_git::CommitView commit;
    for (const CommitId& id : *outgoing) {
        auto printed = print_line(repo.odb, id, buffer, commit);
        if (!printed) return printed;
    }
    return {};
}

} // namespace vaskelo
