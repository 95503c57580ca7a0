// The program body: what one run does once the command line is accepted and
// the logger is installed.
#pragma once

#include "lib_git/error.hpp"

namespace vaskelo {

// Runs the program's work; a failure carries the message to report.
lib_git::Result<void> run_body();

} // namespace vaskelo
