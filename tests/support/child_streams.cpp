/*
 * Finds a program on a search path, builds the null-terminated vectors execve needs, opens both
 * ends of a child's output stream and reaps the child. The parent does the lookup, the vectors and
 * the opening before fork; the child then lifts its ends above 2 and places them on 1 and 2; the
 * parent calls collect() last. An end of -1 means there is no descriptor, and the later steps rely
 * on that.
 */
#include "child_streams.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace test_support {

std::string find_program(const std::string& program, const Environment& env)
{
    if (program.find('/') != std::string::npos) return program;
    auto path = env.find("PATH");
    const char* own_path = std::getenv("PATH");
    // A PATH present in `env` wins even when it is empty: the loop then sees no directory and the
    // lookup ends in the throw.
    std::string dirs = path != env.end() ? path->second : std::string(own_path ? own_path : "");
    std::stringstream stream(dirs);
    std::string dir;
    while (std::getline(stream, dir, ':')) {
        std::filesystem::path candidate = std::filesystem::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error("program not found in PATH: " + program);
}

ExecVector::ExecVector(std::vector<std::string> strings) : m_strings(std::move(strings))
{
    // The pointers are taken only once the strings sit in m_strings. A short string keeps its
    // characters inside the object itself, so growing or moving the strings afterwards would leave
    // these pointers dangling.
    for (std::string& text : m_strings) m_pointers.push_back(text.data());
    m_pointers.push_back(nullptr);
}

ExecVector ExecVector::of(const Environment& env)
{
    std::vector<std::string> entries;
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    return ExecVector(std::move(entries));
}

void close_fd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

StreamEnds open_stream(Stream kind, const TempDir& scratch, const char* name)
{
    StreamEnds ends;
    switch (kind) {
    case Stream::Pipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ends.parent = fds[0];
        ends.child = fds[1];
        break;
    }
    case Stream::Terminal: {
        int master, slave;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        // Raw mode, so the bytes arrive exactly as written (no CR added).
        termios attributes;
        ::tcgetattr(slave, &attributes);
        ::cfmakeraw(&attributes);
        ::tcsetattr(slave, TCSANOW, &attributes);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        ends.parent = master;
        ends.child = slave;
        break;
    }
    case Stream::BrokenPipe: {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ::close(fds[0]);
        // The parent end stays -1, so there is nothing to poll or close for this stream later.
        ends.child = fds[1];
        break;
    }
    case Stream::Full:
        ends.child = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (ends.child < 0) throw std::runtime_error("cannot open /dev/full");
        break;
    case Stream::Closed:
        break;
    case Stream::File:
        ends.file = scratch.path() / name;
        ends.child = ::open(ends.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (ends.child < 0) throw std::runtime_error("cannot create output file");
        break;
    }
    return ends;
}

void lift_above_standard(StreamEnds& ends)
{
    if (ends.child >= 0 && ends.child <= 2) ends.child = ::fcntl(ends.child, F_DUPFD_CLOEXEC, 3);
}

void place(int fd, int target)
{
    if (fd < 0) {
        ::close(target);
        return;
    }
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand. In the other case the copy dup2 makes starts without it.
    if (fd == target) {
        ::fcntl(fd, F_SETFD, 0);
        return;
    }
    ::dup2(fd, target);
}

void collect(pid_t pid, const StreamEnds& out, const StreamEnds& err, RunResult& result)
{
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // Linux reports ru_maxrss in KiB.
    result.peak_rss_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
    // An exit code of 3 is recorded as 3, a death by SIGKILL (9) as 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after the wait, when the child has finished writing.
    if (!out.file.empty()) result.out = read_file(out.file);
    if (!err.file.empty()) result.err = read_file(err.file);
}

} // namespace test_support
