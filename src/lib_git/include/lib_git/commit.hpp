// Commit objects: a header of "<name> <value>" lines — tree, the parents in
// order, author, committer, then optional ones such as encoding, mergetag or
// gpgsig, whose values go on over lines that start with a space — then an
// empty line and the message.
#pragma once

#include "lib_git/bytes.hpp"
#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"

#include <cstdint>
#include <vector>

namespace lib_git {

struct CommitView {
    std::vector<ObjectId> parents; // in the order the commit records them
    Bytes message;                 // after the header's empty line, as stored
};

// Parses a commit's bytes, whose ids are of `hash`; the message points into
// `data`. A header that is not a commit header, an id of another hash
// among them, fails with "object parsing failed". A commit without the
// empty line has an empty message.
Result<CommitView> parse_commit(Bytes data, HashAlgorithm hash);

// parse_commit(), reusing the storage of `view` so that a walk reading many
// commits allocates nothing per commit.
Result<void> parse_commit_into(Bytes data, CommitView& view, HashAlgorithm hash);

// The committer date of a commit's bytes, in seconds since the epoch: the
// number after the last '>' of the "committer" line. 0 when the header has
// no such line or the number does not read, as git takes it.
std::int64_t commit_date(Bytes data);

} // namespace lib_git
