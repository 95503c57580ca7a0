// Runs a piece of code in a forked child, for code that ends the process or
// sets process-wide state that can be set only once (the logger, the colour
// decision). The child's standard output and error are captured.
#pragma once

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

enum class ChildStdout {
    File,       // a regular file, read back afterwards
    BrokenPipe, // a pipe whose reading end is already closed
    Full,       // /dev/full: every write fails with ENOSPC
};

struct ChildResult {
    std::string out;
    std::string err;
    int status = -1; // exit code, or 128 + signal number
};

using ChildEnv = std::vector<std::pair<std::string, std::string>>;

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
// variable but those in `env`. The child exits with status 0 when `action`
// returns.
inline ChildResult run_in_child(const std::function<void()>& action, const ChildEnv& env = {},
                                ChildStdout out_kind = ChildStdout::File)
{
    TempDir scratch;
    const std::string out_path = (scratch.path() / "out").string();
    const std::string err_path = (scratch.path() / "err").string();

    // Whatever this process still buffers must not be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int out_fd = -1;
        if (out_kind == ChildStdout::File) {
            out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } else if (out_kind == ChildStdout::Full) {
            out_fd = open("/dev/full", O_WRONLY);
        } else {
            int fds[2];
            if (pipe(fds) == 0) {
                close(fds[0]);
                out_fd = fds[1];
            }
        }
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out_fd < 0 || err_fd < 0) _exit(125);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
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

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (out_kind == ChildStdout::File) result.out = read_file(out_path);
    result.err = read_file(err_path);
    if (WIFSIGNALED(status) && !emulator_command().empty()) drop_emulator_signal_report(result.err);
    return result;
}

} // namespace test_support
