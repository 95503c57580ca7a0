#include "startup.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace vaskelo {
namespace {

// A closed standard descriptor would let the next file we open take its
// number, and output meant for the terminal would land in that file.
// open() takes the lowest free number, so /dev/null fills exactly the gap.
void secure_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (open("/dev/null", O_RDWR) == -1) std::abort();
    }
}

// The descriptor a configuration file the user names is read through, as
// the shell's "<(...)" names one: "/dev/fd/<n>" or "/proc/self/fd/<n>".
std::optional<int> named_descriptor(const char* path)
{
    if (path == nullptr) return std::nullopt;
    std::string_view rest = path;
    for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!rest.starts_with(prefix)) continue;
        rest.remove_prefix(prefix.size());
        int fd = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), fd);
        if (error != std::errc() || end != rest.data() + rest.size() || fd <= 2)
            return std::nullopt;
        return fd;
    }
    return std::nullopt;
}

void close_range_of(unsigned first, unsigned last)
{
    if (first > last) return;
    if (::syscall(SYS_close_range, first, last, 0U) == 0) return;
    // A kernel before 5.9 has no close_range; there the usual range is
    // closed one by one.
    constexpr unsigned k_fallback_limit = 1024;
    for (unsigned fd = first; fd <= last && fd < k_fallback_limit; ++fd)
        ::close(static_cast<int>(fd));
}

} // namespace

void close_inherited_descriptors(const lib_git::Environment& environment)
{
    std::vector<int> kept;
    for (const char* variable : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"}) {
        const auto fd = named_descriptor(environment.get(variable));
        if (fd && ::fcntl(*fd, F_SETFD, FD_CLOEXEC) == 0) kept.push_back(*fd);
    }
    std::sort(kept.begin(), kept.end());
    unsigned first = 3;
    for (const int fd : kept) {
        close_range_of(first, static_cast<unsigned>(fd) - 1);
        first = static_cast<unsigned>(fd) + 1;
    }
    close_range_of(first, ~0U);
}

void prepare_process()
{
    secure_standard_descriptors();
    // A reader that goes away shows up as a failed write, not a dead process.
    std::signal(SIGPIPE, SIG_IGN);
    pthread_setname_np(pthread_self(), "main");
    // Line-buffered whatever stdout is, so each line leaves as it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

} // namespace vaskelo
