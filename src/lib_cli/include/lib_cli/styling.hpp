// Styled text for the terminal: a text with colours and effects, written with
// ECMA-48 SGR escape sequences when colour is enabled and bare otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lib_cli {

// The sixteen terminal colours; each maps to a foreground and a background code.
enum class TerminalColor : std::uint8_t {
    Black,
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    White,
    BrightBlack,
    BrightRed,
    BrightGreen,
    BrightYellow,
    BrightBlue,
    BrightMagenta,
    BrightCyan,
    BrightWhite,
};

// Effects as bits of one byte. Their codes are emitted in the order of
// k_effect_order, not in bit order.
enum class TextEffect : std::uint8_t {
    Bold = 0x01,
    Underline = 0x02,
    Reverse = 0x04,
    Italic = 0x08,
    Blink = 0x10,
    Hidden = 0x20,
    Dim = 0x40,
    Strikethrough = 0x80,
};

// The SGR codes of a colour: 30..37 and 90..97 as foreground, 10 more as background.
int foreground_code(TerminalColor color);
int background_code(TerminalColor color);

class StyledText {
public:
    static StyledText plain(std::string text);
    static StyledText with_foreground(std::string text, TerminalColor color);
    static StyledText with_effect(std::string text, TextEffect effect);

    StyledText& background(TerminalColor color);
    StyledText& add_effect(TextEffect effect);

    bool is_plain() const;

    // Appends the text to `out`, wrapped in escape sequences when
    // color_enabled() holds and the text has a style.
    void render_to(std::string& out) const;
    // The same with the colour decision given.
    void render_to(std::string& out, bool color) const;

private:
    explicit StyledText(std::string text) : m_text(std::move(text)) {}

    std::string opening_sequence() const;

    std::string m_text;
    std::optional<TerminalColor> m_foreground;
    std::optional<TerminalColor> m_background;
    std::uint8_t m_effects = 0;
};

// Looks up an environment variable: its bytes, or nothing when absent.
using EnvLookup = std::function<std::optional<std::string_view>(const char* name)>;

// The colour rule from CLICOLOR, NO_COLOR and CLICOLOR_FORCE. A value that is
// not valid UTF-8 counts as absent. `stdout_is_terminal` is asked only when
// CLICOLOR allows colour.
bool decide_color(const EnvLookup& env, const std::function<bool()>& stdout_is_terminal);

// Takes the process-wide decision: decide_color over `env` (the process's
// variables, as the process entry took them) and stdout_is_terminal().
// ConsoleLogger::install takes it once, before any output.
void take_color_decision(const EnvLookup& env);

// The process-wide decision; no colour before it is taken.
bool color_enabled();

// Whether descriptor 1 is a terminal, tested on the first call and kept for
// the rest of the process. It decides how text from outside is shown
// (terminal_text.hpp), whatever the colour variables say.
bool stdout_is_terminal();

} // namespace lib_cli
