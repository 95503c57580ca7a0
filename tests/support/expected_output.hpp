// What the tests expect a run of the program to print: the listing line of a
// commit, the whole outcome of a run, and the help.
#pragma once

#include "harness.hpp"

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace test_support {

// The listing line of a commit without colour.
inline std::string line(const std::string& id, const std::string& title)
{
    return id.substr(0, 9) + " " + title + "\n";
}

// A run that ended in time with `out` on standard output, nothing on
// standard error and `status`.
inline void expect_run(const RunResult& result, const std::string& out, int status)
{
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, status);
}

// The help, byte for byte, for the usage name `name`.
inline std::string expected_help(std::string_view name, bool coloured)
{
    const std::string about =
        "Lists unpushed commits in the current repository. Walks the commit history from\n"
        "HEAD and displays all commits until reaching one that exists on a remote\n"
        "tracking branch. Shows shortened commit SHAs in yellow alongside commit message\n"
        "titles.\n";
    if (!coloured) {
        return about +
               "\n"
               "Usage: " +
               std::string(name) +
               "\n"
               "\n"
               "Options:\n"
               "  -h, --help     Print help\n"
               "  -V, --version  Print version\n";
    }
    return about +
           "\n"
           "\x1b[1m\x1b[32mUsage:\x1b[0m \x1b[1m\x1b[36m" +
           std::string(name) +
           "\x1b[0m\n"
           "\n"
           "\x1b[1m\x1b[32mOptions:\x1b[0m\n"
           "  \x1b[1m\x1b[36m-h\x1b[0m, \x1b[1m\x1b[36m--help\x1b[0m     Print help\n"
           "  \x1b[1m\x1b[36m-V\x1b[0m, \x1b[1m\x1b[36m--version\x1b[0m  Print version\n";
}

} // namespace test_support
