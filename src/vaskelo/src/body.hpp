// The program body: what one run does once the command line is accepted and
// the logger is installed.
#pragma once

#include "lib_git/environment.hpp"
#include "run_output.hpp"

namespace vaskelo {

// Runs the program's work in the current directory, with the variables of
// `environment`; a failure carries the message to report, or is the failed
// output itself.
RunResult<void> run_body(const lib_git::Environment& environment);

} // namespace vaskelo
