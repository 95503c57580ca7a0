// The process-wide logger: records with a level, a target and a message,
// filtered by one maximum level and printed by the ConsoleLogger as bare,
// level-styled lines on standard output.
#pragma once

#include "lib_cli/styling.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lib_cli {

// A smaller number is more severe.
enum class LogLevel : int { Error = 1, Warn, Info, Debug, Trace };

// The maximum-level filter: a record passes when its level is at most this.
enum class LevelFilter : int { Off = 0, Error, Warn, Info, Debug, Trace };

struct LogRecord {
    LogLevel level;
    std::string_view target;      // the emitting component
    std::string_view module_path; // the emitting function
    std::string_view file;
    std::uint32_t line;
    std::string message; // already formatted: the level test came first
};

// What the facade calls on the installed logger.
class Logger {
public:
    virtual ~Logger() = default;
    // Whether a record of `level` would be written.
    virtual bool is_enabled(LogLevel level) const = 0;
    virtual void write_record(const LogRecord& record) = 0;
    // Hands the records written so far on to where they go, without waiting
    // for the process to exit; a failure is not reported.
    virtual void flush() = 0;
};

class ConsoleLogger final : public Logger {
public:
    // Makes the ConsoleLogger the process logger, sets the maximum level
    // from `quiet` and DEBUG in `env`, and takes the colour decision from
    // `env` (take_color_decision). A second call in one process is an
    // invariant failure.
    static void install(bool quiet, const EnvLookup& env);

    bool is_enabled(LogLevel level) const override;
    // Writes the message alone and a line feed, styled by level, in one
    // locked write to stdout; a failed write is ignored.
    void write_record(const LogRecord& record) override;
    // Flushes stdout, which the program's own lines share.
    void flush() override;
};

// Off until ConsoleLogger::install runs.
LevelFilter max_log_level();

inline bool level_passes(LogLevel level)
{
    return static_cast<int>(level) <= static_cast<int>(max_log_level());
}

// The maximum level install sets: Warn when quiet, else Info; Debug whenever
// DEBUG is present with a valid UTF-8 value (any value, even "" or "0").
LevelFilter level_for(bool quiet, std::optional<std::string_view> debug_value);

// The bytes of one log line: the message styled by level, then a line feed.
// With `terminal`, the message is first rendered for a terminal
// (append_terminal_text); otherwise its bytes are kept.
std::string format_log_line(LogLevel level, std::string_view message, bool color, bool terminal);

// The installed logger, or a do-nothing logger before install.
Logger& process_logger();

namespace detail {
void emit(LogLevel level, std::string_view target, std::string_view function, std::string_view file,
          std::uint32_t line, std::string message);
} // namespace detail

} // namespace lib_cli

// Logs `message` (a std::string or std::string_view expression) at `level`.
// The message is evaluated only when the level passes the maximum level, so
// a filtered record costs one comparison.
#define LIB_CLI_LOG(level, target, message)                                                        \
    do {                                                                                           \
        const ::lib_cli::LogLevel lib_cli_log_level = (level);                                     \
        if (::lib_cli::level_passes(lib_cli_log_level)) {                                          \
            ::lib_cli::detail::emit(lib_cli_log_level, (target), __func__, __FILE__, __LINE__,     \
                                    std::string(message));                                         \
        }                                                                                          \
    } while (false)
