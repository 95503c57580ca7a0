// What the process entry does before anything else runs.
#pragma once

#include "lib_git/environment.hpp"

namespace vaskelo {

// Reopens closed standard descriptors 0, 1 and 2 on /dev/null (aborting if
// that fails), ignores SIGPIPE, names the thread "main" and makes stdout
// line-buffered.
void prepare_process();

// Closes every descriptor above 2 that the process inherited: a fault later
// in the run could otherwise write or connect through one the shell leaked,
// and the `git` child would inherit it. Kept are the ones the user names as a
// configuration file ("/dev/fd/<n>", as the shell's "<(...)" names a pipe, or
// "/proc/self/fd/<n>") in GIT_CONFIG_GLOBAL or GIT_CONFIG_SYSTEM; they are
// closed on exec, so that the child does not get them either.
void close_inherited_descriptors(const lib_git::Environment& environment);

} // namespace vaskelo
