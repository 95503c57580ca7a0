/*
 * Turns the command line into the options of a run, or prints a text and ends the process.
 * parse_options gathers the arguments and scan_arguments reads them from left to right, stopping
 * at the first that asks for help or the version or is wrong. Help and version then go to stdout
 * with a success status, a usage error to stderr with status 2. The functions that build these
 * texts only return strings, so the choice of name, stream and colour stays in parse_options.
 */
#include "cli.hpp"

#include "lib_cli/utf8.hpp"
#include "suggest.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace vaskelo {
namespace {

using lib_cli::TerminalColor;

// Opens the version line, and replaces argv[0] in the usage line when that yields no usable name.
constexpr std::string_view k_command_name = "vaskelo";

// Both texts are stored as written and trimmed before use.
constexpr std::string_view k_about =
    "Lists unpushed commits in the current repository. Walks the commit history from\n"
    "HEAD and displays all commits until reaching one that exists on a remote\n"
    "tracking branch. Shows shortened commit SHAs in yellow alongside commit message\n"
    "titles.\n";
constexpr std::string_view k_version = "f10dbbc [27 Jan 2026 19:05]";

constexpr int k_status_usage_error = 2;

struct ListedFlag {
    std::string_view short_form;
    std::string_view long_form;
    std::string_view help;
};

// The options the help lists, in order; "--quiet" is hidden.
constexpr std::array<ListedFlag, 2> k_listed_flags = {{
    {"-h", "--help", "Print help"},
    {"-V", "--version", "Print version"},
}};

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view k_space = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(k_space);
    // A text of whitespace alone must stop here: substr throws when its start is npos.
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(k_space);
    return text.substr(first, last - first + 1);
}

// Wraps `text` in terminal escape sequences: bold, then the colour, then the text and a reset.
// Without colour or with an empty style no escapes are added, not even the reset.
std::string paint(std::string_view text, const ParserStyle& style, bool color)
{
    const bool plain = !style.bold && !style.foreground;
    if (!color || plain) return std::string(text);
    std::string out;
    if (style.bold) out += "\x1b[1m";
    if (style.foreground)
        out += "\x1b[" + std::to_string(lib_cli::foreground_code(*style.foreground)) + "m";
    out += text;
    out += "\x1b[0m";
    return out;
}

std::string usage_line(std::string_view name, std::string_view option_form, bool color)
{
    const ParserStyles& styles = parser_styles();
    std::string line = paint("Usage:", styles.usage, color);
    line += ' ';
    line += paint(name, styles.literal, color);
    if (!option_form.empty()) {
        line += ' ';
        line += paint(option_form, styles.literal, color);
    }
    line += '\n';
    return line;
}

// Only the UnexpectedValue kind reads `error.option`; its `argument` is the value alone. So
// "--quiet=1" gives "unexpected value '1' for '--quiet' found; no more were expected".
std::string error_message(const UsageError& error, bool color)
{
    const ParserStyles& styles = parser_styles();
    const std::string echoed = paint(error.argument, styles.invalid, color);
    switch (error.kind) {
    case UsageError::Kind::UnexpectedArgument:
        return "unexpected argument '" + echoed + "' found";
    case UsageError::Kind::RepeatedQuiet:
        return "the argument '" + echoed + "' cannot be used multiple times";
    case UsageError::Kind::UnexpectedValue:
        return "unexpected value '" + echoed + "' for '" +
               paint(error.option, styles.literal, color) + "' found; no more were expected";
    }
    return {};
}

// The option form the usage line of an error names, if any. A suggested
// "quiet" is left out because that option is hidden.
std::string usage_option_form(const UsageError& error)
{
    if (error.kind == UsageError::Kind::UnexpectedValue) return error.option;
    if (error.suggestion && *error.suggestion != "quiet") {
        return "--" + std::string(*error.suggestion);
    }
    return {};
}

// `echoed` goes into the message as it is, so callers pass valid UTF-8, dashes included. The
// suggestion is a bare name, and the "--" is added when it is printed.
UsageError unexpected_argument(std::string echoed,
                               std::optional<std::string_view> suggestion = std::nullopt)
{
    return UsageError{UsageError::Kind::UnexpectedArgument, std::move(echoed), {}, suggestion};
}

UsageError unexpected_value(std::string_view value, std::string_view name)
{
    return UsageError{UsageError::Kind::UnexpectedValue, lib_cli::to_valid_utf8(value),
                      "--" + std::string(name), std::nullopt};
}

// Reads one argument that starts with "--" and is longer; nothing means it
// was accepted and the scan goes on.
std::optional<ScanOutcome> scan_long_option(std::string_view argument, bool& quiet_seen)
{
    // Only the first '=' splits: "--help=a=b" has the name "help" and the value "a=b". "--help="
    // has a value too, an empty one, and is refused like any other.
    const std::string_view body = argument.substr(2);
    const std::size_t equals = body.find('=');
    const std::string_view name = body.substr(0, equals);
    const bool has_value = equals != std::string_view::npos;
    const std::string_view value = has_value ? body.substr(equals + 1) : std::string_view();

    if (name == "quiet") {
        // The value is checked before the repetition, so "--quiet --quiet=1" is reported as an
        // unexpected value.
        if (has_value) return unexpected_value(value, name);
        if (quiet_seen) {
            return UsageError{UsageError::Kind::RepeatedQuiet, "--quiet", {}, std::nullopt};
        }
        quiet_seen = true;
        return std::nullopt;
    }
    if (name == "help" || name == "version") {
        if (has_value) return unexpected_value(value, name);
        if (name == "help") return ShowHelp{};
        return ShowVersion{};
    }
    // Only the name is echoed: "--bogus=1" is reported as '--bogus'.
    return unexpected_argument("--" + lib_cli::to_valid_utf8(name), suggest_long_option(name));
}

// A group of short options after a single "-", one character at a time.
ScanOutcome scan_short_group(std::string_view group)
{
    // Decoding first lets a character of several bytes be echoed whole. The first character
    // decides the outcome: "-hV" prints help, and "-xh" is an error about "-x".
    const std::u32string characters = lib_cli::decode_utf8(group);
    for (const char32_t character : characters) {
        if (character == U'h') return ShowHelp{};
        if (character == U'V') return ShowVersion{};
        std::string echoed = "-";
        echoed += lib_cli::encode_utf8(std::u32string_view(&character, 1));
        return unexpected_argument(std::move(echoed));
    }
    return Options{}; // not reached: a group has at least one character
}

// parse_options relies on this not returning: it has no return statement after its last call.
[[noreturn]] void print_and_exit(std::FILE* stream, const std::string& text, int status)
{
    // A failed write or flush changes neither the output nor the status.
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    std::exit(status);
}

} // namespace

std::string usage_name(std::string_view argv0)
{
    std::string_view path = argv0;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // An argv[0] that is empty or "/" leaves nothing after the last slash, and "." or ".." names
    // no program. Invalid UTF-8 is refused because the name is printed as it stands.
    if (last.empty() || last == "." || last == ".." || !lib_cli::is_valid_utf8(last)) {
        return std::string(k_command_name);
    }
    return std::string(last);
}

ScanOutcome scan_arguments(std::span<const std::string_view> arguments)
{
    bool options_ended = false;
    bool quiet_seen = false;
    for (const std::string_view argument : arguments) {
        // Only the first "--" is skipped; a second one is an ordinary argument and therefore an
        // error.
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        // The program takes no positional arguments, so each one is an error, as are "" and a lone
        // "-". The size test must come before front(), which needs a non-empty view.
        const bool positional = options_ended || argument.size() < 2 || argument.front() != '-';
        if (positional) return unexpected_argument(lib_cli::to_valid_utf8(argument));
        if (argument.starts_with("--")) {
            // An outcome ends the scan at once: "--help --bogus" prints help and the second
            // argument is never looked at.
            if (std::optional<ScanOutcome> outcome = scan_long_option(argument, quiet_seen)) {
                return *std::move(outcome);
            }
            continue;
        }
        // At least one character follows the "-" here, as scan_short_group needs.
        return scan_short_group(argument.substr(1));
    }
    return Options{quiet_seen};
}

// The styles are built on the first call and live until the program ends, so callers may keep the
// reference.
const ParserStyles& parser_styles()
{
    static const ParserStyles styles = {
        .header = {true, TerminalColor::Green},
        .error = {true, TerminalColor::Red},
        .usage = {true, TerminalColor::Green},
        .literal = {true, TerminalColor::Cyan},
        .valid = {true, TerminalColor::Green},
        .invalid = {true, TerminalColor::Yellow},
    };
    return styles;
}

std::string help_text(std::string_view name, bool color)
{
    const ParserStyles& styles = parser_styles();
    std::string text = std::string(trimmed(k_about)) + "\n\n";
    text += usage_line(name, {}, color);
    text += '\n';
    text += paint("Options:", styles.header, color);
    text += '\n';

    // The descriptions start in one column, two spaces after the widest flags.
    std::size_t flags_width = 0;
    for (const ListedFlag& flag : k_listed_flags) {
        flags_width = std::max(flags_width, flag.short_form.size() + 2 + flag.long_form.size());
    }
    for (const ListedFlag& flag : k_listed_flags) {
        // Widths are taken from the unpainted flags, since escape sequences fill no columns; the 2
        // is for ", ". "-V, --version" is 13 wide and "-h, --help" 10, so they get 2 and 5 spaces
        // before their descriptions.
        const std::size_t width = flag.short_form.size() + 2 + flag.long_form.size();
        text += "  " + paint(flag.short_form, styles.literal, color) + ", " +
                paint(flag.long_form, styles.literal, color) +
                std::string(flags_width - width + 2, ' ') + std::string(flag.help) + "\n";
    }
    return text;
}

std::string version_text()
{
    return std::string(k_command_name) + " " + std::string(trimmed(k_version)) + "\n";
}

std::string usage_error_text(const UsageError& error, std::string_view name, bool color)
{
    const ParserStyles& styles = parser_styles();
    std::string text =
        paint("error:", styles.error, color) + " " + error_message(error, color) + "\n";
    // The tip does name a suggested "quiet", though the usage line below leaves it out.
    if (error.suggestion) {
        text += "\n  " + paint("tip:", styles.valid, color) + " a similar argument exists: '" +
                paint("--" + std::string(*error.suggestion), styles.valid, color) + "'\n";
    }
    text += '\n';
    text += usage_line(name, usage_option_form(error), color);
    text += "\nFor more information, try '" + paint("--help", styles.literal, color) + "'.\n";
    return text;
}

// The checks run from strongest to weakest. NO_COLOR wins over CLICOLOR_FORCE, and both count only
// when not empty; CLICOLOR_FORCE turns colour on even when the output is not a terminal.
bool parser_color(const lib_cli::EnvLookup& env, bool stream_is_terminal)
{
    const auto present_non_empty = [&env](const char* name) {
        const std::optional<std::string_view> value = env(name);
        return value && !value->empty();
    };
    if (present_non_empty("NO_COLOR")) return false;
    if (present_non_empty("CLICOLOR_FORCE")) return true;
    const std::optional<std::string_view> clicolor = env("CLICOLOR");
    // An unset CLICOLOR does not compare equal to "0", so only an explicit "0" turns colour off
    // here.
    if (clicolor == "0") return false;
    if (!stream_is_terminal) return false;
    const std::optional<std::string_view> term = env("TERM");
    // A missing or "dumb" TERM does not settle the matter: a CLICOLOR other than "0", or a CI
    // variable with any value, even an empty one, still gives colour.
    if (term && *term != "dumb") return true;
    if (clicolor) return true;
    return env("CI").has_value();
}

Options parse_options(int argc, char** argv, const lib_cli::EnvLookup& env)
{
    // argc may be 0 or argv[0] null; the empty name then makes usage_name fall back to the
    // built-in one.
    const std::string_view argv0 = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    std::vector<std::string_view> arguments;
    for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);

    const ScanOutcome outcome = scan_arguments(arguments);
    if (const auto* options = std::get_if<Options>(&outcome)) return *options;

    // The version text has neither a usage line nor colour, so it is printed before either is
    // worked out.
    if (std::holds_alternative<ShowVersion>(outcome)) {
        print_and_exit(stdout, version_text(), EXIT_SUCCESS);
    }
    const std::string name = usage_name(argv0);
    if (std::holds_alternative<ShowHelp>(outcome)) {
        const bool color = parser_color(env, isatty(1) == 1);
        print_and_exit(stdout, help_text(name, color), EXIT_SUCCESS);
    }
    // The terminal test is on stderr, where the error goes: with stdout piped and stderr on a
    // terminal, the message can still be coloured.
    const bool color = parser_color(env, isatty(2) == 1);
    print_and_exit(stderr, usage_error_text(std::get<UsageError>(outcome), name, color),
                   k_status_usage_error);
}

} // namespace vaskelo
