// The configuration file of the Git installation, which only the installed
// `git` program can name (installations differ in where they keep it).
//
// `git config -lz --show-origin --name-only` is run from "/", outside any
// repository, once per lookup. It is started early and waited for only when
// its answer is needed, so its start-up overlaps the caller's own work.
#pragma once

#include "lib_git/environment.hpp"
#include "lib_git/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace lib_git {

// How long the child has to answer, from its start. A prompt must never
// hang: a `git` that never exits, never stops writing, or blocks on a FIFO
// its configuration includes fails the run instead.
constexpr std::chrono::seconds k_git_deadline{5};

// One lookup and its `git` child, owned: the child is waited for when the
// lookup goes, on whatever path out of the caller's scope, within
// k_git_deadline. It is read until its own exit, not until the end of its
// output, which a process it left behind may hold open. The kernel ends a
// child still running past the deadline, when this process ends or a
// moment after the deadline.
// A moved-from lookup owns no child and knows no file.
class InstallationConfigLookup {
public:
    // Starts the `git` child with `environment` less the variables that
    // would point it at a repository. Failing to start it is not an error:
    // the installation's file is then skipped.
    static InstallationConfigLookup start(const Environment& environment);

    // Waits for the child and returns the first file it named; nullopt when
    // `git` could not be run or named no file; "the installed git did not
    // answer within 5 s: <path>" past the deadline. Later calls return the
    // same answer.
    const Result<std::optional<std::filesystem::path>>& file();

    InstallationConfigLookup(InstallationConfigLookup&& other) noexcept;
    InstallationConfigLookup& operator=(InstallationConfigLookup&& other) noexcept;
    InstallationConfigLookup(const InstallationConfigLookup&) = delete;
    InstallationConfigLookup& operator=(const InstallationConfigLookup&) = delete;
    ~InstallationConfigLookup();

private:
    InstallationConfigLookup() = default;
    bool read_until_exit(std::string& kept);

    std::filesystem::path m_program;
    // The child, until file() has waited for it; -1 for none.
    pid_t m_pid = -1;
    int m_output = -1;
    int m_exit_notice = -1;      // a pidfd of the child; -1 for none
    std::int64_t m_deadline = 0; // CLOCK_MONOTONIC, in milliseconds
    Result<std::optional<std::filesystem::path>> m_file = std::nullopt;
};

// Starts a lookup and waits for it: the installation's file, or nullopt.
Result<std::optional<std::filesystem::path>>
installation_config_file(const Environment& environment);

// The first "file:<path>" origin in the output of
// `git config -lz --show-origin --name-only`: NUL-terminated origins, each
// followed by a NUL-terminated variable name. A relative path is taken from
// "/", where the child ran.
std::optional<std::filesystem::path> first_config_file_origin(std::string_view output);

} // namespace lib_git
