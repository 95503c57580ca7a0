// The remote-tracking tip set: the objects that the references under
// "refs/remotes/" peel to. The listing leaves out every commit they contain.
#pragma once

#include "lib_git/error.hpp"
#include "lib_git/object_id.hpp"
#include "lib_git/object_id_list.hpp"
#include "lib_git/repository.hpp"

#include <functional>
#include <string_view>
#include <vector>

namespace vaskelo {

// In the order of the references; an id that two references share may be
// there twice. Each is kept in its hash's size.
using RemoteTipSet = lib_git::ObjectIdList;

// Takes each warning as it comes, whole.
using WarningSink = std::function<void(std::string_view warning)>;

// Says of an id that it names a commit if it names anything, as the
// commit-graph does; may be empty. See lib_git::ObjectDatabase::find_types().
using KnownCommit = std::function<bool(const lib_git::ObjectId&)>;

// Peels every reference under "refs/remotes/" and collects the ids. A
// reference that cannot be read or peeled is left out, with a warning handed
// to `warn` at once; a set left empty is the error "no remote branches
// configured". An object `known_commit` accepts needs only be found to be
// peeled.
lib_git::Result<RemoteTipSet> collect_remote_tips(const lib_git::Repository& repo,
                                                  const WarningSink& warn,
                                                  const KnownCommit& known_commit = {});

} // namespace vaskelo
