// The process entry: prepares the process, parses the command line and hands
// over to the run wrapper, which never returns.

#include "body.hpp"
#include "cli.hpp"
#include "lib_cli/run.hpp"
#include "startup.hpp"

#include <expected>
#include <string>

namespace {

// The run wrapper shows only the outermost message of a failure.
std::expected<void, std::string> run_body_for_wrapper()
{
    lib_git::Result<void> outcome = vaskelo::run_body();
    if (!outcome) return std::unexpected(std::move(outcome.error().message));
    return {};
}

} // namespace

int main(int argc, char** argv)
{
    vaskelo::prepare_process();
    const vaskelo::Options options = vaskelo::parse_options(argc, argv);
    lib_cli::run_and_exit(options.quiet, run_body_for_wrapper);
}
