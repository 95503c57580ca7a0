#include "lib_cli/logger.hpp"

#include "lib_cli/invariant.hpp"
#include "lib_cli/output.hpp"
#include "lib_cli/styling.hpp"
#include "lib_cli/terminal_text.hpp"
#include "lib_cli/utf8.hpp"

#include <atomic>

namespace lib_cli {
namespace {

// The logger slot: uninitialised, then initialising, then initialised, once.
constexpr int k_uninitialised = 0;
constexpr int k_initialising = 1;
constexpr int k_initialised = 2;

std::atomic<int> g_slot_state{k_uninitialised};
Logger* g_logger = nullptr; // published by the release store of k_initialised
std::atomic<int> g_max_level{static_cast<int>(LevelFilter::Off)};

// Claims the slot for this caller; returns the state found before the claim, k_uninitialised
// when the claim succeeded. An installation in progress elsewhere is waited for.
int claim_logger_slot();

} // namespace

void ConsoleLogger::install(bool quiet, const EnvLookup& env)
{
    static ConsoleLogger instance;
    const int state = claim_logger_slot();
    if (state != k_uninitialised) invariant_failed("the process logger is installed only once");
    // Before the release below, so that whoever finds the logger installed
    // also finds the colour decision taken.
    take_color_decision(env);
    g_logger = &instance;
    g_slot_state.store(k_initialised, std::memory_order_release);

    g_max_level.store(static_cast<int>(level_for(quiet, env("DEBUG"))), std::memory_order_relaxed);
}

bool ConsoleLogger::is_enabled(LogLevel level) const
{
    return level_passes(level);
}

void ConsoleLogger::write_record(const LogRecord& record)
{
    if (!is_enabled(record.level)) return;
    // A lost log line never changes the outcome of a run.
    write_stdout(
        format_log_line(record.level, record.message, color_enabled(), stdout_is_terminal()));
}

void ConsoleLogger::flush()
{
    flush_stdout();
}

namespace {

// Tells the processor that this is a spin-wait loop.
void pause_hint()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

int claim_logger_slot()
{
    int expected = k_uninitialised;
    if (g_slot_state.compare_exchange_strong(expected, k_initialising, std::memory_order_acquire)) {
        return k_uninitialised;
    }
    while (expected == k_initialising) {
        pause_hint();
        expected = g_slot_state.load(std::memory_order_acquire);
    }
    return expected;
}

class NopLogger final : public Logger {
public:
    bool is_enabled(LogLevel) const override { return false; }
    void write_record(const LogRecord&) override {}
    void flush() override {}
};

StyledText styled_for(LogLevel level, std::string text)
{
    switch (level) {
    case LogLevel::Error:
        return StyledText::with_foreground(std::move(text), TerminalColor::Red);
    case LogLevel::Warn:
        return StyledText::with_foreground(std::move(text), TerminalColor::Yellow);
    case LogLevel::Info:
        return StyledText::plain(std::move(text));
    case LogLevel::Debug:
        return StyledText::with_effect(std::move(text), TextEffect::Dim);
    case LogLevel::Trace:
        return StyledText::with_foreground(std::move(text), TerminalColor::Magenta);
    }
    return StyledText::plain(std::move(text));
}

} // namespace

LevelFilter max_log_level()
{
    return static_cast<LevelFilter>(g_max_level.load(std::memory_order_relaxed));
}

LevelFilter level_for(bool quiet, std::optional<std::string_view> debug_value)
{
    if (debug_value && is_valid_utf8(*debug_value)) return LevelFilter::Debug;
    return quiet ? LevelFilter::Warn : LevelFilter::Info;
}

std::string format_log_line(LogLevel level, std::string_view message, bool color, bool terminal)
{
    // Messages carry names, paths and lines from the repository. They are
    // rendered before the style is applied, so that the style's own
    // sequences stay as they are.
    std::string text;
    if (terminal) {
        append_terminal_text(text, message);
    } else {
        text = message;
    }
    std::string line;
    styled_for(level, std::move(text)).render_to(line, color);
    line += '\n';
    return line;
}

Logger& process_logger()
{
    static NopLogger nop;
    if (g_slot_state.load(std::memory_order_acquire) != k_initialised) return nop;
    return *g_logger;
}

namespace detail {

void emit(LogLevel level, std::string_view target, std::string_view function, std::string_view file,
          std::uint32_t line, std::string message)
{
    process_logger().write_record(
        LogRecord{level, target, function, file, line, std::move(message)});
}

} // namespace detail

} // namespace lib_cli
