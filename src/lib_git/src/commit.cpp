#include "lib_git/commit.hpp"

#include "header_line.hpp"

#include <cstring>

namespace lib_git {

namespace {

Result<void> parsing_failed()
{
    return fail("object parsing failed");
}

// The bytes after the first empty line, or nothing when the header runs to
// the end. Continuation lines start with a space, so they are never empty.
Bytes message_after_header(ByteReader reader)
{
    Bytes rest = reader.rest();
    while (!rest.empty()) {
        if (rest[0] == '\n') return rest.subspan(1);
        const auto* end =
            static_cast<const std::uint8_t*>(std::memchr(rest.data(), '\n', rest.size()));
        if (end == nullptr) break;
        rest = rest.subspan(static_cast<std::size_t>(end + 1 - rest.data()));
    }
    return {};
}

} // namespace

Result<void> parse_commit_into(Bytes data, CommitView& view)
{
    view.parents.clear();
    view.message = {};
    ByteReader reader(data);
    if (!take_id_line(reader, "tree")) return parsing_failed();
    while (const auto parent = take_id_line(reader, "parent")) view.parents.push_back(*parent);
    // A "parent" line whose id does not parse is no parent; it also is no
    // author line, so it fails below.
    if (!take_header_line(reader, "author") || !take_header_line(reader, "committer"))
        return parsing_failed();
    view.message = message_after_header(reader);
    return {};
}

Result<CommitView> parse_commit(Bytes data)
{
    CommitView view;
    LIB_GIT_TRY(parse_commit_into(data, view));
    return view;
}

} // namespace lib_git
