/*
 * Runs a child program on a pseudo-terminal and keeps the controlling end in m_terminal. The
 * constructor forks the child, type() feeds it input, and wait_for() moves what it draws into
 * m_output and searches there. Nothing else reads the terminal, so m_output grows only during a
 * wait. visible_line() uses no session state and works on any piece of captured text.
 */
#include "interactive_session.hpp"

#include "child_streams.hpp"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

InteractiveSession::InteractiveSession(const std::vector<std::string>& argv, const Environment& env,
                                       const std::filesystem::path& cwd)
{
    // Looked up and built before the fork: the child only calls what is
    // safe there.
    const std::string program = find_program(argv.at(0), env);
    const ExecVector args(argv);
    const ExecVector envp = ExecVector::of(env);

    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 80;
    // Returns twice: the parent gets the child's pid and the controlling descriptor, while the
    // child gets 0 with the terminal already as its standard streams.
    m_pid = ::forkpty(&m_terminal, nullptr, nullptr, &size);
    if (m_pid < 0) throw std::runtime_error("forkpty failed");
    if (m_pid == 0) {
        // _exit() skips the exit handlers and stdio buffers inherited from the test process, which
        // exit() would run and flush a second time.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(program.c_str(), args.get(), envp.get());
        ::_exit(127);
    }
}

InteractiveSession::~InteractiveSession()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        // Reaping leaves no zombie, and until then the pid cannot be reused, so the kill above
        // cannot hit another process.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_terminal >= 0) ::close(m_terminal);
}

void InteractiveSession::type(std::string_view text)
{
    // A write may take only part of the text, so the loop drops what was accepted and sends the
    // rest.
    while (!text.empty()) {
        const ssize_t n = ::write(m_terminal, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("cannot type into the terminal");
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::size_t InteractiveSession::wait_for(std::string_view wanted, std::size_t from,
                                         std::chrono::milliseconds timeout)
{
    // Fixed once, so a program that keeps drawing cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Searching again from `from` after each read finds text split across two reads. It also
        // comes before the deadline check, so text already captured is found even with a zero
        // timeout.
        const std::size_t found = m_output.find(wanted, std::min(from, m_output.size()));
        if (found != std::string::npos) return found;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::string::npos;
        struct pollfd poll_fd {
            m_terminal, POLLIN, 0
        };
        const int ready = ::poll(&poll_fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(m_terminal, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // EIO: the program ended and the terminal closed.
        if (n <= 0) return std::string::npos;
        m_output.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string visible_line(std::string_view text)
{
    // A carriage return that ends the text goes back over nothing drawn.
    while (text.ends_with('\r')) text.remove_suffix(1);
    std::string line;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r') {
            // What was drawn before the return is forgotten whole: "10%\r20%\r" gives "20%".
            line.clear();
            ++i;
        } else if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            // CSI: parameters and intermediates, then one final byte.
            i += 2;
            while (i < text.size() && (text[i] < 0x40 || text[i] > 0x7e)) ++i;
            ++i;
        } else if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == ']') {
            // OSC: up to BEL or ST.
            i += 2;
            while (i < text.size() && text[i] != '\x07' &&
                   !(text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\'))
                ++i;
            // BEL is one byte and ST two. An unterminated sequence moves i past the end, which
            // ends the loop.
            i += i < text.size() && text[i] == '\x07' ? 1 : 2;
        } else if (c == '\x1b') {
            i += 2;
        } else {
            line += c;
            ++i;
        }
    }
    return line;
}

} // namespace test_support
