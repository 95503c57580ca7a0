// The program body: what one run does once the command line is accepted and
// the logger is installed.
#pragma once

#include "lib_git/environment.hpp"
#include "lib_git/error.hpp"

namespace vaskelo {

// Runs the program's work in the current directory, with the variables of
// `environment`; a failure carries the message to report.
lib_git::Result<void> run_body(const lib_git::Environment& environment);

} // namespace vaskelo
