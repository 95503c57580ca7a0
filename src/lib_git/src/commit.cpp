#include "lib_git/commit.hpp"

#include "header_line.hpp"

#include <cstring>
#include <optional>
#include <string_view>

namespace lib_git {

namespace {

Result<void> parsing_failed()
{
    return fail("object parsing failed");
}

// Moves past the line at the front of `reader`; false when it does not end.
bool skip_line(ByteReader& reader)
{
    const Bytes rest = reader.rest();
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(rest.data(), '\n', rest.size()));
    if (end == nullptr) return false;
    reader.skip(static_cast<std::size_t>(end + 1 - rest.data()));
    return true;
}

// The bytes after the first empty line, or nothing when the header runs to
// the end. Continuation lines start with a space, so they are never empty.
Bytes message_after_header(ByteReader reader)
{
    while (reader.remaining() > 0) {
        if (reader.rest()[0] == '\n') return reader.rest().subspan(1);
        if (!skip_line(reader)) break;
    }
    return {};
}

} // namespace

Result<void> parse_commit_into(Bytes data, CommitView& view, HashAlgorithm hash)
{
    view.parents.clear();
    view.message = {};
    ByteReader reader(data);
    if (!take_id_line(reader, "tree", hash)) return parsing_failed();
    while (const auto parent = take_id_line(reader, "parent", hash))
        view.parents.push_back(*parent);
    // A "parent" line whose id does not parse is no parent; it also is no
    // author line, so it fails below.
    if (!take_header_line(reader, "author") || !take_header_line(reader, "committer"))
        return parsing_failed();
    view.message = message_after_header(reader);
    return {};
}

std::int64_t commit_date(Bytes data)
{
    ByteReader reader(data);
    std::optional<std::string_view> committer;
    // The header ends at the first empty line; a line that does not end stops it too.
    while (!committer && reader.remaining() > 0 && reader.rest()[0] != '\n') {
        committer = take_header_line(reader, "committer");
        if (!committer && !skip_line(reader)) return 0;
    }
    if (!committer) return 0;
    const std::size_t close = committer->rfind('>');
    if (close == std::string_view::npos) return 0;
    std::string_view rest = committer->substr(close + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // Dates past year 10^11 are no dates; the bound keeps the sum exact.
    constexpr std::int64_t k_latest = std::int64_t{1} << 52;
    std::int64_t date = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') break;
        date = date * 10 + (c - '0');
        if (date > k_latest) return 0;
    }
    return date;
}

Result<CommitView> parse_commit(Bytes data, HashAlgorithm hash)
{
    CommitView view;
    LIB_GIT_TRY(parse_commit_into(data, view, hash));
    return view;
}

} // namespace lib_git
