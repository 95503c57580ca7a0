// What the process entry does before anything else runs.
#pragma once

namespace vaskelo {

// Reopens closed standard descriptors 0, 1 and 2 on /dev/null (aborting if
// that fails), closes every descriptor above 2, ignores SIGPIPE, names the
// thread "main" and makes stdout line-buffered.
void prepare_process();

} // namespace vaskelo
