// Failures of internal invariants that no input is expected to reach.
#pragma once

#include <source_location>
#include <string_view>

namespace lib_cli {

// Writes "thread '<name>' failed at <file>:<line>:<column>: <condition>" to
// standard error and aborts the process. <file> is the source path below the
// project's src directory, without its extension.
[[noreturn]] void invariant_failed(std::string_view condition,
                                   std::source_location where = std::source_location::current());

} // namespace lib_cli
