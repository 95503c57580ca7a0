// The listing: the commits of HEAD's history that no remote-tracking
// branch contains yet, one line each.
#pragma once

#include "lib_git/repository.hpp"
#include "run_output.hpp"

#include <cstddef>

namespace vaskelo {

// Resolves HEAD, collects the remote-tracking tips, walks from HEAD breadth
// first, passing over the commits a tip contains, and prints a line for each
// commit walked: the short id in bright yellow, a space and the title. A
// commit the walk cannot read ends the walk; the commits before it are still
// listed, and a warning after them says the listing is short. When a
// line cannot be written the run fails with lib_cli::OutputFailed, since the
// output that would carry a report is what failed.
// The repository's configuration is settled on the way, before anything is
// shown and before any failure is returned (see
// lib_git::Repository::settle()).
RunResult<void> list_outgoing(lib_git::Repository& repo);

// How many bytes of titles the listing holds at one time. A title that does
// not fit is read again, or printed alone as soon as it is read, so that a
// history of huge messages costs the memory of one of them, not of all.
struct TitleBounds {
    // The titles the walk keeps from the commit objects it reads, in total.
    std::size_t walk_budget;
    // Titles read for printing are gathered up to this many lines, or until
    // they pass `burst_bytes`; a title longer than that is never gathered.
    std::size_t burst_lines;
    std::size_t burst_bytes;
};

// list_outgoing() with chosen bounds; the output is the same whatever they
// are. Tests use small ones.
RunResult<void> list_outgoing(lib_git::Repository& repo, const TitleBounds& bounds);

} // namespace vaskelo
