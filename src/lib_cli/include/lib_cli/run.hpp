// The run wrapper of a command-line tool: installs the console logger, runs
// the program body and turns its outcome into the exit status.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace lib_cli {

// Installs the ConsoleLogger with `quiet`, runs `body` and exits: status 0
// when it succeeds; status 1 when it fails, after logging its message at
// level Error with target "lib_cli" (nothing is logged for an empty message).
// Exiting flushes standard output.
[[noreturn]] void run_and_exit(bool quiet,
                               const std::function<std::expected<void, std::string>()>& body);

} // namespace lib_cli
