/*
 * Runs a command body with logging installed beforehand, then ends the process with a status that
 * reflects the outcome, so control never returns to the caller.
 */
#include "lib_cli/run.hpp"

#include "lib_cli/logger.hpp"

#include <cstdlib>

namespace lib_cli {

void run_and_exit(bool quiet, const EnvLookup& env,
                  const std::function<std::expected<void, RunFailure>()>& body)
{
    ConsoleLogger::install(quiet, env);
    int status = EXIT_SUCCESS;
    {
        // std::exit does not unwind the stack, so this inner scope destroys the outcome before the
        // exit.
        std::expected<void, RunFailure> outcome = body();
        if (!outcome) {
            if (const auto* message = std::get_if<std::string>(&outcome.error()))
                LIB_CLI_LOG(LogLevel::Error, "lib_cli", *message);
            status = EXIT_FAILURE;
        }
    }
    // std::exit flushes stdout, so nothing the body wrote stays behind.
    std::exit(status);
}

} // namespace lib_cli
