// Loaded into a real run through LD_PRELOAD, never linked into the program:
// at exit, when the run is done and sandboxed, it tries what the sandbox
// forbids and reports each outcome on standard error, one line each:
// "probe: <action>: <strerror text>" or "probe: <action>: done".
// VASKELO_PROBE_FILE names the file it tries to create.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void report(const char* action, bool done, int error)
{
    char line[256];
    const int length = std::snprintf(line, sizeof line, "probe: %s: %s\n", action,
                                     done ? "done" : std::strerror(error));
    if (length <= 0) return;
    [[maybe_unused]] const ssize_t written = ::write(2, line, static_cast<std::size_t>(length));
}

void try_socket()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    report("socket", fd >= 0, errno);
    if (fd >= 0) ::close(fd);
}

void try_open_for_writing()
{
    const char* path = std::getenv("VASKELO_PROBE_FILE");
    if (path == nullptr) return;
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    report("open for writing", fd >= 0, errno);
    if (fd >= 0) ::close(fd);
}

// In a forked child, so that a permitted execve does not replace the run.
// Where the pipe or the fork is refused already, no program can start, and
// that refusal is the outcome.
void try_execve()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        report("execve", false, errno);
        return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Without LD_PRELOAD, or /bin/true would load this library again.
        char* const argv[] = {const_cast<char*>("true"), nullptr};
        char* const envp[] = {nullptr};
        ::execve("/bin/true", argv, envp);
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(fds[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(fds[1]);
    int error = 0;
    const bool failed = pid > 0 && ::read(fds[0], &error, sizeof error) == sizeof error;
    ::close(fds[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    report("execve", pid > 0 && !failed, pid > 0 ? error : errno);
}

__attribute__((destructor)) void probe_at_exit()
{
    try_socket();
    try_open_for_writing();
    try_execve();
}

} // namespace
