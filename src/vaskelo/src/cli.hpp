// The command line: the command definition, the scan of the arguments into
// Options, and the texts the command line prints by itself (help, version,
// usage errors) with their own colour rule.
#pragma once

#include "lib_cli/styling.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vaskelo {

struct Options {
    bool quiet = false; // "--quiet" was given
};

// Turns the process arguments into Options. For help, version and usage
// errors it prints, flushes and ends the process with status 0 or 2; `env`
// gives the colour of those printouts.
Options parse_options(int argc, char** argv, const lib_cli::EnvLookup& env);

// The program name shown in usage lines: the last component of argv[0] when
// it is a normal, valid UTF-8 name, else "vaskelo".
std::string usage_name(std::string_view argv0);

struct ShowHelp {};
struct ShowVersion {};

struct UsageError {
    enum class Kind {
        UnexpectedArgument, // a positional value or an unknown option
        RepeatedQuiet,      // "--quiet" a second time
        UnexpectedValue,    // a value attached to a flag
    };
    Kind kind;
    std::string argument; // the echoed argument, or the attached value; valid UTF-8
    std::string option;   // UnexpectedValue: the flag, e.g. "--quiet"
    std::optional<std::string_view> suggestion; // a long name, without "--"
};

using ScanOutcome = std::variant<Options, ShowHelp, ShowVersion, UsageError>;

// Scans the arguments after argv[0]; the first one that leads to a printout
// decides the outcome and the rest are not looked at.
ScanOutcome scan_arguments(std::span<const std::string_view> arguments);

// One style of the parser's texts: effects written as one sequence each,
// then the foreground colour's sequence.
struct ParserStyle {
    bool bold = false;
    std::optional<lib_cli::TerminalColor> foreground;
};

// The style of each kind of text in help, usage lines and usage errors.
struct ParserStyles {
    ParserStyle header;  // a section title of the help: "Options:"
    ParserStyle error;   // "error:" opening a usage error
    ParserStyle usage;   // "Usage:" opening a usage line
    ParserStyle literal; // what the user types as it is: the name, a flag, "--help"
    ParserStyle valid;   // "tip:" and the suggested flag
    ParserStyle invalid; // the argument a usage error echoes
};

const ParserStyles& parser_styles();

std::string help_text(std::string_view usage_name, bool color);
std::string version_text();
std::string usage_error_text(const UsageError& error, std::string_view usage_name, bool color);

// Whether a printout of the command line to a stream is coloured, from
// NO_COLOR, CLICOLOR_FORCE, CLICOLOR, TERM and CI (bytes as they are) and
// whether that stream is a terminal.
bool parser_color(const lib_cli::EnvLookup& env, bool stream_is_terminal);

} // namespace vaskelo
