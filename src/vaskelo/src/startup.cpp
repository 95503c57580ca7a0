#include "startup.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>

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

} // namespace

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
