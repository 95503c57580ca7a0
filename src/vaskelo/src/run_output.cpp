/*
 * Passes a run's lines and warnings on to lib_cli and converts its failures for the run wrapper.
 * The overload taking one untrusted string wraps it in a callback and forwards to the overload
 * that assembles the line piece by piece.
 */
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

RunResult<void> write_line(const lib_git::Settled& settled, std::string_view prefix,
                           std::string_view untrusted)
{
    return write_line(settled, prefix,
                      [untrusted](const lib_cli::TextSink& sink) { sink(untrusted); });
}

RunResult<void> write_line(const lib_git::Settled& /*settled*/, std::string_view prefix,
                           const std::function<void(const lib_cli::TextSink&)>& untrusted)
{
    lib_cli::StdoutLine line;
    line.write(prefix);
    // This sink refers to the local `line`, so the callback must not keep the sink it is given
    // beyond this call.
    const lib_cli::TextSink to_line = [&line](std::string_view piece) { line.write(piece); };
    untrusted([&](std::string_view piece) { lib_cli::write_untrusted_text(piece, to_line); });
    line.write("\n");
    // Asked once, after the line feed, so the verdict covers the whole line.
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
