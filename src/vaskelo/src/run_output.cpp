#include "run_output.hpp"

#include "lib_cli/logger.hpp"
#include "lib_cli/output.hpp"
#include "lib_cli/terminal_text.hpp"

#include <string>
#include <utility>

namespace vaskelo {

RunResult<void> write_line(const lib_git::Settled& /*settled*/, std::string_view line)
{
    if (!lib_cli::write_stdout(line)) return std::unexpected(lib_cli::OutputFailed{});
    return {};
}

RunResult<void> write_line(const lib_git::Settled& /*settled*/, std::string_view prefix,
                           std::string_view untrusted)
{
    lib_cli::StdoutLine line;
    line.write(prefix);
    lib_cli::write_untrusted_text(untrusted,
                                  [&line](std::string_view piece) { line.write(piece); });
    line.write("\n");
    if (!line.succeeded()) return std::unexpected(lib_cli::OutputFailed{});
    return {};
}

void warn(const lib_git::Settled& /*settled*/, std::string_view warning)
{
    LIB_CLI_LOG(lib_cli::LogLevel::Warn, "vaskelo", warning);
}

lib_cli::RunFailure to_run_failure(RunError error)
{
    if (auto* failed = std::get_if<lib_git::Error>(&error)) return std::move(failed->message);
    return lib_cli::OutputFailed{};
}

} // namespace vaskelo
