// Runs a piece of code in a forked child, for code that ends the process or
// sets process-wide state that can be set only once (the logger, the colour
// decision). The child's standard output and error are captured.
#pragma once

#include "child_streams.hpp"
#include "harness.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace test_support {

// Standard output of the child: a Stream::File, BrokenPipe or Full.
using ChildStdout = Stream;

// The child's status and what it wrote to its standard output (when a
// file) and its standard error.
using ChildResult = RunResult;

// The child's own variables, read where they are asked for, as the lookup
// lib_cli's console takes; the program's entry hands it a snapshot instead.
inline std::optional<std::string_view> child_variable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

// Under an emulator (a cross build's tests, VASKELO_TEST_EMULATOR), a child
// ended by a signal gets one more line on its standard error, qemu-user's own
// report of that signal; the status tells the signal already, so the line is
// dropped and the child's own text compared as it is.
inline void drop_emulator_signal_report(std::string& err)
{
    constexpr std::string_view k_report = "qemu: uncaught target signal ";
    const std::size_t start = err.rfind(k_report);
    if (start == std::string::npos || (start > 0 && err[start - 1] != '\n')) return;
    if (err.find('\n', start) != err.size() - 1) return; // only as the last line
    err.erase(start);
}

// Runs `action` in a child set up like the program's entry: SIGPIPE ignored,
// the thread named "main", stdout line-buffered, and no colour or DEBUG
// variable but those in `env`, which are set on top of this process's own.
// The child exits with status 0 when `action` returns.
inline ChildResult run_in_child(const std::function<void()>& action, const Environment& env = {},
                                ChildStdout out_kind = ChildStdout::File)
{
    TempDir scratch;
    StreamEnds out = open_stream(out_kind, scratch, "out");
    StreamEnds err = open_stream(Stream::File, scratch, "err");

    // Whatever this process still buffers must not be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        lift_above_standard(out);
        lift_above_standard(err);
        place(out.child, 1);
        place(err.child, 2);
        std::signal(SIGPIPE, SIG_IGN);
        pthread_setname_np(pthread_self(), "main");
        std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
        for (const char* name : {"CLICOLOR", "CLICOLOR_FORCE", "NO_COLOR", "DEBUG"}) {
            unsetenv(name);
        }
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        action();
        std::exit(0);
    }

    close_fd(out.child);
    close_fd(err.child);
    ChildResult result;
    collect(pid, out, err, result);
    if (result.status > 128 && !emulator_command().empty()) drop_emulator_signal_report(result.err);
    return result;
}

} // namespace test_support
