// The program's name for the ids it walks and lists.
#pragma once

#include "lib_git/object_id.hpp"

namespace vaskelo {

// The program calls the ids it walks commit ids; a reference may still peel
// to a tree or a blob, and such an id is held the same way.
using CommitId = lib_git::ObjectId;

} // namespace vaskelo
