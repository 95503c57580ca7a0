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

// "lib_cli/src/logger:35:51": the build names files from the project's top
// directory ("src/lib_cli/src/logger.cpp"); a source position leaves out the
// "src/" all sources share and the extension.
std::string source_position(const std::source_location& where)
{
    std::string_view file = where.file_name();
    if (file.starts_with("src/")) file.remove_prefix(4);
    const std::size_t dot = file.rfind('.');
    const std::size_t slash = file.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        file = file.substr(0, dot);
    }
    return std::string(file) + ":" + std::to_string(where.line()) + ":" +
           std::to_string(where.column());
}

} // namespace

void invariant_failed(std::string_view condition, std::source_location where)
{
    const std::string report = "thread '" + current_thread_name() + "' failed at " +
                               source_position(where) + ": " + std::string(condition) + "\n";
    // Unbuffered and in one piece; nothing else is done before aborting.
    [[maybe_unused]] const ssize_t ignored = write(2, report.data(), report.size());
    std::abort();
}

} // namespace lib_cli
