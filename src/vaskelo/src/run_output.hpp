// What a run shows on standard output, the listing's lines and the
// warnings, and how a run fails. Once the command line is accepted, nothing
// else in the program writes to standard output or logs: both ways out take
// the lib_git::Settled that only Repository::settle() makes, so nothing of
// a run is shown before the repository's configuration is complete,
// whatever path leads there.
#pragma once

#include "lib_cli/run.hpp"
#include "lib_cli/terminal_text.hpp"
#include "lib_git/error.hpp"
#include "lib_git/repository.hpp"

#include <expected>
#include <functional>
#include <string_view>
#include <variant>

namespace vaskelo {

// How a run fails: with an error whose message is reported, or because
// standard output failed, when there is nowhere left to report anything.
using RunError = std::variant<lib_git::Error, lib_cli::OutputFailed>;

template <class T> using RunResult = std::expected<T, RunError>;

// Writes one listing line whole, under the lock the log lines take too.
// Fails with OutputFailed when standard output does.
RunResult<void> write_line(const lib_git::Settled& settled, std::string_view line);

// Writes one listing line whole in three pieces: `prefix` as it is, then
// `untrusted`, rendered for a terminal when standard output is one, then a
// line feed. Nothing is copied into a line first, so a huge title is held
// once, in the object it comes from.
RunResult<void> write_line(const lib_git::Settled& settled, std::string_view prefix,
                           std::string_view untrusted);

// The same with the untrusted text made in pieces: `untrusted` hands each to
// the sink it is given, and each is rendered as it comes.
RunResult<void> write_line(const lib_git::Settled& settled, std::string_view prefix,
                           const std::function<void(const lib_cli::TextSink&)>& untrusted);

// Logs one warning of the run at level Warn. A warning that cannot be
// written is dropped; it never changes the outcome.
void warn(const lib_git::Settled& settled, std::string_view warning);

// A failed run as the run wrapper takes it: the error's message, or the
// output failure, which has none.
lib_cli::RunFailure to_run_failure(RunError error);

} // namespace vaskelo
