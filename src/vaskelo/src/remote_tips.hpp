// The remote-tracking tip set: the objects that the references under
// "refs/remotes/" peel to. The outgoing walk stops at the first of them.
#pragma once

#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/repository.hpp"

#include <unordered_set>

namespace vaskelo {

using RemoteTipSet = std::unordered_set<lib_git::CommitId, lib_git::ObjectIdHash>;

// Peels every reference under "refs/remotes/" and collects the ids. A
// reference that cannot be read or peeled is reported with a warning and left
// out; a set left empty is the error "no remote branches configured".
lib_git::Result<RemoteTipSet> collect_remote_tips(const lib_git::Repository& repo);

} // namespace vaskelo
