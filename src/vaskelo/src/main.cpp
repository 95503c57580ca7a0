// The process entry: prepares the process, parses the command line and hands
// over to the run wrapper, which never returns.

#include "body.hpp"
#include "cli.hpp"
#include "lib_cli/run.hpp"
#include "startup.hpp"

#include <expected>
#include <string>

extern char** environ;

int main(int argc, char** argv)
{
    vaskelo::prepare_process();
    const vaskelo::Options options = vaskelo::parse_options(argc, argv);
    // The one reading of the process's variables; the library is handed them.
    const auto environment = lib_git::Environment::from_entries(environ);
    lib_cli::run_and_exit(options.quiet, [&]() -> std::expected<void, lib_cli::RunFailure> {
        auto outcome = vaskelo::run_body(environment);
        if (!outcome) return std::unexpected(vaskelo::to_run_failure(std::move(outcome.error())));
        return {};
    });
}
