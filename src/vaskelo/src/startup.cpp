#include "startup.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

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

// Whatever else the shell left open (a leaked descriptor of a file, a
// socket, a terminal) is closed before anything runs: a fault later in the
// run could otherwise write or connect through it, and the `git` child
// would inherit it. A kernel before 5.9 has no close_range; there the usual
// range is closed one by one.
void close_inherited_descriptors()
{
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
    constexpr int k_fallback_limit = 1024;
    for (int fd = 3; fd < k_fallback_limit; ++fd) ::close(fd);
}

} // namespace

void prepare_process()
{
    secure_standard_descriptors();
    close_inherited_descriptors();
    // A reader that goes away shows up as a failed write, not a dead process.
    std::signal(SIGPIPE, SIG_IGN);
    pthread_setname_np(pthread_self(), "main");
    // Line-buffered whatever stdout is, so each line leaves as it is written.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

} // namespace vaskelo
