// The configuration file of the Git installation, which only the installed
// `git` program can name (installations differ in where they keep it).
//
// `git config -lz --show-origin --name-only` is run once per process, from
// "/", outside any repository. It is started early and waited for only when
// its answer is needed, so its start-up overlaps the caller's own work.
#pragma once

#include "lib_git/environment.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lib_git {

// The running lookup, owned: the `git` child is waited for when its last
// owner goes, on whatever path out of the caller's scope, so the process
// never ends while the child runs. A moved-from lookup owns nothing.
class InstallationConfigLookup {
public:
    // Starts the `git` child unless it was started before, with `environment`
    // less the variables that would point it at a repository. Failing to
    // start it is not an error: the installation's file is then skipped.
    static InstallationConfigLookup start(const Environment& environment);

    InstallationConfigLookup(InstallationConfigLookup&& other) noexcept;
    InstallationConfigLookup& operator=(InstallationConfigLookup&& other) noexcept;
    InstallationConfigLookup(const InstallationConfigLookup&) = delete;
    InstallationConfigLookup& operator=(const InstallationConfigLookup&) = delete;
    ~InstallationConfigLookup();

private:
    InstallationConfigLookup() = default;
    bool m_owns = false;
};

// Waits for the child started by a lookup (starting it first, with
// `environment`, when needed) and returns the first file it named; nullopt
// when `git` could not be run or named no file. Later calls return the same
// answer without running `git`.
std::optional<std::filesystem::path> installation_config_file(const Environment& environment);

// The first "file:<path>" origin in the output of
// `git config -lz --show-origin --name-only`: NUL-terminated origins, each
// followed by a NUL-terminated variable name. A relative path is taken from
// "/", where the child ran.
std::optional<std::filesystem::path> first_config_file_origin(std::string_view output);

} // namespace lib_git
