// The configuration file of the Git installation, which only the installed
// `git` program can name (installations differ in where they keep it).
//
// `git config -lz --show-origin --name-only` is run once per process, from
// "/", outside any repository. It is started early and waited for only when
// its answer is needed, so its start-up overlaps the caller's own work.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lib_git {

// Starts the `git` child unless it was started before. Failing to start it
// is not an error: the installation's file is then skipped.
void start_installation_config_lookup();

// Waits for the child started above (starting it first when needed) and
// returns the first file it named; nullopt when `git` could not be run or
// named no file. Later calls return the same answer without running `git`.
std::optional<std::filesystem::path> installation_config_file();

// The first "file:<path>" origin in the output of
// `git config -lz --show-origin --name-only`: NUL-terminated origins, each
// followed by a NUL-terminated variable name. A relative path is taken from
// "/", where the child ran.
std::optional<std::filesystem::path> first_config_file_origin(std::string_view output);

} // namespace lib_git
