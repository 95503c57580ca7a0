/*
 * Turns text with optional colours and effects into terminal escape sequences, and decides for the
 * process whether such sequences are written. take_color_decision() stores that decision in an
 * atomic flag, which the one-argument render_to() reads through color_enabled(). A StyledText
 * gathers its style through chained setters; rendering then wraps the text in one opening sequence
 * and a final reset, or appends it unchanged when colour is off or no style is set.
 */
#include "lib_cli/styling.hpp"

#include "lib_cli/utf8.hpp"

#include <array>
#include <atomic>
#include <unistd.h>

namespace lib_cli {
namespace {

constexpr std::string_view k_reset = "\x1b[0m";

// Set once, when the process's output is set up; plain until then.
std::atomic<bool> g_color{false};

struct EffectCode {
    TextEffect effect;
    int code;
};

// The order in which effect codes appear in an opening sequence.
constexpr std::array<EffectCode, 8> k_effect_order = {{
    {TextEffect::Bold, 1},
    {TextEffect::Dim, 2},
    {TextEffect::Underline, 4},
    {TextEffect::Reverse, 7},
    {TextEffect::Italic, 3},
    {TextEffect::Blink, 5},
    {TextEffect::Hidden, 8},
    {TextEffect::Strikethrough, 9},
}};

// A variable that is present with a valid UTF-8 value.
std::optional<std::string_view> utf8_var(const EnvLookup& env, const char* name)
{
    std::optional<std::string_view> value = env(name);
    // A value that is not valid UTF-8 counts as unset, so it neither forces nor forbids colour.
    if (value && !is_valid_utf8(*value)) return std::nullopt;
    return value;
}

} // namespace

int foreground_code(TerminalColor color)
{
    const int index = static_cast<int>(color);
    // Relies on the enumerators' order: indexes 0 to 7 map to 30..37, and those from 8 continue at
    // 90, so index 1 gives 31 and index 9 gives 91.
    return index < 8 ? 30 + index : 90 + (index - 8);
}

int background_code(TerminalColor color)
{
    return foreground_code(color) + 10;
}

StyledText StyledText::plain(std::string text)
{
    return StyledText(std::move(text));
}

StyledText StyledText::with_foreground(std::string text, TerminalColor color)
{
    StyledText styled(std::move(text));
    styled.m_foreground = color;
    return styled;
}

StyledText StyledText::with_effect(std::string text, TextEffect effect)
{
    StyledText styled(std::move(text));
    styled.add_effect(effect);
    return styled;
}

StyledText& StyledText::background(TerminalColor color)
{
    m_background = color;
    return *this;
}

StyledText& StyledText::add_effect(TextEffect effect)
{
    // Effects gather as bits in a single byte, so adding the same one twice changes nothing.
    m_effects |= static_cast<std::uint8_t>(effect);
    return *this;
}

bool StyledText::is_plain() const
{
    return !m_foreground && !m_background && m_effects == 0;
}

// Joins the codes with semicolons: effects in table order, then background, then foreground. Bold
// with foreground index 1 and background index 4 gives the codes 1;44;31. Without any style the
// list would be empty, which terminals take as a reset, so render_to() deals with plain text
// before calling this.
std::string StyledText::opening_sequence() const
{
    std::string codes;
    const auto add_code = [&codes](int code) {
        if (!codes.empty()) codes += ';';
        codes += std::to_string(code);
    };
    for (const EffectCode& entry : k_effect_order) {
        if ((m_effects & static_cast<std::uint8_t>(entry.effect)) != 0) add_code(entry.code);
    }
    if (m_background) add_code(background_code(*m_background));
    if (m_foreground) add_code(foreground_code(*m_foreground));
    return "\x1b[" + codes + "m";
}

void StyledText::render_to(std::string& out) const
{
    render_to(out, color_enabled());
}

void StyledText::render_to(std::string& out, bool color) const
{
    if (!color || is_plain()) {
        out += m_text;
        return;
    }
    const std::string opening = opening_sequence();
    out += opening;
    // A reset inside the text would end the style early; resume it after each.
    std::string_view rest = m_text;
    for (std::size_t found = rest.find(k_reset); found != std::string_view::npos;
         found = rest.find(k_reset)) {
        out += rest.substr(0, found + k_reset.size());
        out += opening;
        rest.remove_prefix(found + k_reset.size());
    }
    out += rest;
    out += k_reset;
}

bool decide_color(const EnvLookup& env, const std::function<bool()>& stdout_is_terminal)
{
    const std::optional<std::string_view> clicolor = utf8_var(env, "CLICOLOR");
    // An unset CLICOLOR compares unequal to "0", which leaves the choice to the terminal check;
    // "0" skips that check.
    const bool allowed = clicolor != "0" && stdout_is_terminal();

    const std::optional<std::string_view> no_color = utf8_var(env, "NO_COLOR");
    const std::optional<std::string_view> force = utf8_var(env, "CLICOLOR_FORCE");
    // Forcing is tested first, so it wins over NO_COLOR and also applies when stdout is a pipe.
    if (force && *force != "0") return true;
    if (no_color) return false;
    return allowed;
}

bool stdout_is_terminal()
{
    // A function-local static is initialised once, with concurrent callers
    // waiting for the first.
    static const bool terminal = isatty(1) == 1;
    return terminal;
}

void take_color_decision(const EnvLookup& env)
{
    // Relaxed order is enough, as the flag publishes no other data.
    g_color.store(decide_color(env, stdout_is_terminal), std::memory_order_relaxed);
}

bool color_enabled()
{
    return g_color.load(std::memory_order_relaxed);
}

} // namespace lib_cli
