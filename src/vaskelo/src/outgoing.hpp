// The listing: the commits of HEAD's history that no remote-tracking
// branch points to yet, one line each.
#pragma once

#include "lib_git/error.hpp"
#include "lib_git/repository.hpp"

namespace vaskelo {

// Resolves HEAD, collects the remote-tracking tips, walks from HEAD up to the
// first tip and prints a line for each commit before it: the short id in
// bright yellow, a space and the title. A commit the walk cannot read ends
// the walk without a word; the commits before it are still listed. When a
// line cannot be written the run fails with an empty message, since the
// output that would carry a report is what failed.
// The repository's configuration is settled on the way (see
// lib_git::Repository::settle()).
lib_git::Result<void> list_outgoing(lib_git::Repository& repo);

} // namespace vaskelo
