// The configuration file of the Git installation, which only the installed
// `git` program can name (installations differ in where they keep it).
//
// `git config -lz --show-origin --name-only` is run from "/", outside any
// repository, once per lookup. It is started early and waited for only when
// its answer is needed, so its start-up overlaps the caller's own work.
#pragma once

#include "lib_git/environment.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace lib_git {

// One lookup and its `git` child, owned: the child is waited for when the
// lookup goes, on whatever path out of the caller's scope, so the process
// never ends while the child runs. A moved-from lookup owns no child and
// knows no file.
class InstallationConfigLookup {
public:
    // Starts the `git` child with `environment` less the variables that
    // would point it at a repository. Failing to start it is not an error:
    // the installation's file is then skipped.
    static InstallationConfigLookup start(const Environment& environment);

    // Waits for the child and returns the first file it named; nullopt when
    // `git` could not be run or named no file. Later calls return the same
    // answer.
    const std::optional<std::filesystem::path>& file();

    InstallationConfigLookup(InstallationConfigLookup&& other) noexcept;
    InstallationConfigLookup& operator=(InstallationConfigLookup&& other) noexcept;
    InstallationConfigLookup(const InstallationConfigLookup&) = delete;
    InstallationConfigLookup& operator=(const InstallationConfigLookup&) = delete;
    ~InstallationConfigLookup();

private:
    InstallationConfigLookup() = default;
    // The child, until file() has waited for it; -1 for none.
    pid_t m_pid = -1;
    int m_output = -1;
    std::optional<std::filesystem::path> m_file;
};

// Starts a lookup and waits for it: the installation's file, or nullopt.
std::optional<std::filesystem::path> installation_config_file(const Environment& environment);

// The first "file:<path>" origin in the output of
// `git config -lz --show-origin --name-only`: NUL-terminated origins, each
// followed by a NUL-terminated variable name. A relative path is taken from
// "/", where the child ran.
std::optional<std::filesystem::path> first_config_file_origin(std::string_view output);

} // namespace lib_git
