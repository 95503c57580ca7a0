// The run wrapper of a command-line tool: installs the console logger, runs
// the program body and turns its outcome into the exit status.
#pragma once

#include "lib_cli/styling.hpp"

#include <expected>
#include <functional>
#include <string>
#include <variant>

namespace lib_cli {

// The failure of a body whose own output failed: a report would take the
// same way out, so none is made.
struct OutputFailed {};

// Why a body failed: the message to report, or OutputFailed.
using RunFailure = std::variant<std::string, OutputFailed>;

// Installs the ConsoleLogger with `quiet` and the process's variables `env`,
// runs `body` and exits: status 0 when it succeeds; status 1 when it fails,
// after logging its message at level Error with target "lib_cli" (nothing is
// logged when its output failed). Exiting flushes standard output.
[[noreturn]] void run_and_exit(bool quiet, const EnvLookup& env,
                               const std::function<std::expected<void, RunFailure>()>& body);

} // namespace lib_cli
