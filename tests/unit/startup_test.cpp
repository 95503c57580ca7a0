// Start-up: closed standard descriptors are filled with /dev/null, the
// descriptors above them are closed but one the user names as a
// configuration file, SIGPIPE is ignored, the thread is named "main" and
// stdout is line-buffered.
#include "child_process.hpp"
#include "startup.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

std::string target_of(int fd)
{
    std::array<char, 256> buffer{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    return length < 0 ? "<closed>" : std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Bits of the child's exit status, one per check that failed.
enum Failure : int {
    k_fd0 = 1 << 0,
    k_fd1 = 1 << 1,
    k_fd2 = 1 << 2,
    k_sigpipe = 1 << 3,
    k_thread_name = 1 << 4,
    k_line_buffered = 1 << 5,
    k_leaked_descriptor = 1 << 6,
    k_named_descriptor = 1 << 7,
};

int prepare_after_closing(std::vector<int> closed)
{
    // Undo what the child set up, so each effect is seen to come from here.
    std::signal(SIGPIPE, SIG_DFL);
    pthread_setname_np(pthread_self(), "other");
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);

    // As a shell may leave them: a pipe, and one far above the others.
    std::array<int, 2> leaked{};
    if (pipe(leaked.data()) != 0 || dup2(leaked[1], 300) != 300) return k_leaked_descriptor;

    int failures = 0;
    std::array<std::string, 3> before;
    for (int fd = 0; fd <= 2; ++fd) before[static_cast<std::size_t>(fd)] = target_of(fd);
    for (const int fd : closed) {
        close(fd);
        before[static_cast<std::size_t>(fd)] = "/dev/null";
    }

    vaskelo::prepare_process();
    // The one the user names as a configuration file stays, closed on exec.
    vaskelo::close_inherited_descriptors(
        {{"GIT_CONFIG_GLOBAL", "/dev/fd/" + std::to_string(leaked[0])}});

    for (const int fd : {leaked[1], 300})
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) failures |= k_leaked_descriptor;
    if (fcntl(leaked[0], F_GETFD) != FD_CLOEXEC) failures |= k_named_descriptor;

    for (int fd = 0; fd <= 2; ++fd) {
        if (target_of(fd) != before[static_cast<std::size_t>(fd)]) failures |= 1 << fd;
    }
    struct sigaction action {};
    sigaction(SIGPIPE, nullptr, &action);
    if (action.sa_handler != SIG_IGN) failures |= k_sigpipe;
    std::array<char, 16> name{};
    pthread_getname_np(pthread_self(), name.data(), name.size());
    if (std::string(name.data()) != "main") failures |= k_thread_name;
    if (__flbf(stdout) == 0) failures |= k_line_buffered;
    return failures;
}

TEST(Startup, FillsClosedDescriptorsAndSetsUpTheProcess)
{
    const std::vector<std::vector<int>> closed_sets = {{}, {0}, {1}, {2}, {0, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closed_sets) {
        SCOPED_TRACE(testing::PrintToString(closed));
        const test_support::ChildResult result =
            test_support::run_in_child([&closed] { std::_Exit(prepare_after_closing(closed)); });
        EXPECT_EQ(result.status, 0) << "failed checks, as bits";
    }
}

} // namespace
