// A program run interactively on a pseudo-terminal of its own, as a user's
// shell runs: standard input, output and error are the terminal, the test
// types into it and reads what the program draws.
#pragma once

#include "harness.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace test_support {

class InteractiveSession {
public:
    // Starts `argv` (argv[0] looked up in the PATH of `env`) in `cwd`, under
    // exactly `env`, on a new 80x24 terminal in its default (cooked) mode.
    InteractiveSession(const std::vector<std::string>& argv, const Environment& env,
                       const std::filesystem::path& cwd);
    InteractiveSession(const InteractiveSession&) = delete;
    InteractiveSession& operator=(const InteractiveSession&) = delete;
    // Ends the program (SIGKILL when it still runs) and waits for it.
    ~InteractiveSession();

    void type(std::string_view text);

    // Reads what the program writes until `wanted` appears in the output
    // after `from`; returns where it starts, or npos after `timeout`.
    std::size_t wait_for(std::string_view wanted, std::size_t from,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Everything the program wrote so far.
    const std::string& output() const { return m_output; }

private:
    int m_terminal = -1;
    pid_t m_pid = -1;
    std::string m_output;
};

// `text` as a reader of the screen sees it on one line: terminal control
// sequences (CSI, OSC, and two-byte escapes) left out, and what a carriage
// return went back over dropped (unless nothing is drawn after it).
std::string visible_line(std::string_view text);

} // namespace test_support
