#include "lib_cli/logger.hpp"
#include "lib_cli/run.hpp"

#include <cstdlib>

namespace lib_cli {

void run_and_exit(bool quiet, const std::function<std::expected<void, std::string>()>& body)
{
    ConsoleLogger::install(quiet);
    int status = EXIT_SUCCESS;
    {
        std::expected<void, std::string> outcome = body();
        if (!outcome) {
            const std::string& message = outcome.error();
            if (!message.empty()) LIB_CLI_LOG(LogLevel::Error, "lib_cli", message);
            status = EXIT_FAILURE;
        }
    }
    // std::exit flushes stdout, so nothing the body wrote stays behind.
    std::exit(status);
}

} // namespace lib_cli
