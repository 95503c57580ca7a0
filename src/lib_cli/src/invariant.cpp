#include "lib_cli/invariant.hpp"

#include <array>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace lib_cli {
namespace {

std::string current_thread_name()
{
    std::array<char, 16> name{}; // the kernel keeps 15 bytes and a terminator
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) return "<unnamed>";
    return name.data();
}

// The build maps the project's src directory away from file names, leaving
// e.g. "lib_cli/src/logger.cpp"; the report leaves out the extension too.
std::string_view without_extension(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return path;
    }
    return path.substr(0, dot);
}

} // namespace

void invariant_failed(std::string_view condition, std::source_location where)
{
    const std::string report = "thread '" + current_thread_name() + "' failed at " +
                               std::string(without_extension(where.file_name())) + ":" +
                               std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                               ": " + std::string(condition) + "\n";
    // Unbuffered and in one piece; nothing else is done before aborting.
    [[maybe_unused]] const ssize_t ignored = write(2, report.data(), report.size());
    std::abort();
}

} // namespace lib_cli
