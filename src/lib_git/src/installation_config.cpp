#include "lib_git/installation_config.hpp"

#include "lib_git/file_access.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lib_git {

namespace {

// The answer is the first origin; a little more than a path is kept, the
// rest of the output is read and dropped so the child can finish.
constexpr std::size_t k_max_kept_output = 1024 * 1024;

// Variables that would point the child at a repository or change what it
// reads; it must report the configuration of the installation and the user.
constexpr std::array<std::string_view, 7> k_removed_variables = {
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_CONFIG",
    "GIT_DISCOVERY_ACROSS_FILESYSTEM",
    "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_COMMON_DIR",
};

bool is_removed(std::string_view entry)
{
    const auto equals = entry.find('=');
    const std::string_view name = entry.substr(0, equals);
    for (std::string_view removed : k_removed_variables)
        if (name == removed) return true;
    return false;
}

// Files the user may name that this process reads itself. A pipe there
// (the shell's "<(...)") gives its bytes once: to this process, not to the
// child, which is shown the null device instead.
constexpr std::array<std::string_view, 2> k_named_file_variables = {
    "GIT_CONFIG_GLOBAL",
    "GIT_CONFIG_SYSTEM",
};

bool names_other_than_regular_file(const char* path)
{
    const auto info = file_info(path);
    return info && info->kind != FileKind::Regular;
}

std::vector<std::string> child_environment(const Environment& environment)
{
    Environment kept = environment;
    for (std::string_view name : k_named_file_variables) {
        const char* path = environment.get(name);
        if (path != nullptr && names_other_than_regular_file(path))
            kept.set(std::string(name), "/dev/null");
    }
    std::vector<std::string> entries;
    for (std::string& entry : kept.entries())
        if (!is_removed(entry)) entries.push_back(std::move(entry));
    entries.emplace_back("GIT_DIR=/dev/null");
    entries.emplace_back("GIT_WORK_TREE=/dev/null");
    return entries;
}

// Where `git` is found on the PATH of `environment`, as posix_spawnp() would
// find it for a child that starts in "/": each entry in turn, a relative one
// (or an empty one) from "/"; glibc's default list when PATH is unset.
std::optional<std::filesystem::path> find_git(const Environment& environment)
{
    const char* variable = environment.get("PATH");
    const std::string_view search = variable != nullptr ? variable : "/bin:/usr/bin";
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = std::min(search.find(':', begin), search.size());
        const std::filesystem::path candidate =
            std::filesystem::path("/") / search.substr(begin, end - begin) / "git";
        const auto info = file_info(candidate);
        if (info && info->kind == FileKind::Regular && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == search.size()) return std::nullopt;
        begin = end + 1;
    }
}

// Everything the child needs, made before it exists: between vfork() and
// exec only system calls run, on memory the parent no longer touches.
struct ChildPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    int output; // the pipe's writing end, for standard output
    pid_t parent;
    itimerval alarm; // once, at the deadline and a grace after it
};

// The child's side. Past the deadline this process may be in its sandbox,
// which refuses signals to other processes, so it cannot end the child
// itself; the kernel does. The parent-death signal (SIGKILL) ends the child
// when this process ends, where the sandbox lets the kernel send it in this
// process's name: Landlock's signal scope refuses that one too. So the child
// also carries a real-time alarm, kept across exec, that ends it a little
// after the deadline whatever this process may send. Its own process group
// keeps the terminal's signals for this process to it.
[[noreturn]] __attribute__((noinline)) void exec_child(const ChildPlan& plan)
{
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != plan.parent) ::_exit(127);
    ::setpgid(0, 0);
    if (::setitimer(ITIMER_REAL, &plan.alarm, nullptr) != 0) ::_exit(127);
    const int null_in = ::open("/dev/null", O_RDONLY);
    const int null_out = ::open("/dev/null", O_WRONLY);
    if (null_in < 0 || null_out < 0 || ::dup2(null_in, STDIN_FILENO) < 0 ||
        ::dup2(plan.output, STDOUT_FILENO) < 0 || ::dup2(null_out, STDERR_FILENO) < 0 ||
        ::chdir("/") != 0)
        ::_exit(127);
    // This process ignores SIGPIPE; the child gets the default back, and
    // SIGALRM's, which ends it.
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    ::sigaction(SIGALRM, &default_action, nullptr);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    ::_exit(127);
}

// Starts `git` at `program` with its standard output on a new pipe; returns
// the pid and the pipe's reading end.
std::optional<std::pair<pid_t, int>> spawn_git(const std::filesystem::path& program,
                                               const Environment& environment)
{
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;

    std::vector<std::string> child_entries = child_environment(environment);
    std::vector<char*> envp;
    for (auto& entry : child_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::array<const char*, 6> argv = {"git",           "config",      "-lz",
                                       "--show-origin", "--name-only", nullptr};
    // The grace keeps the alarm from ending the child just before the
    // deadline, when its output would look like a whole answer.
    constexpr long k_grace_microseconds = 200'000;
    const itimerval alarm{{0, 0}, {k_git_deadline.count(), k_grace_microseconds}};
    const ChildPlan plan{program.c_str(), const_cast<char* const*>(argv.data()),
                         envp.data(),     pipe_fds[1],
                         ::getpid(),      alarm};

    const pid_t pid = ::vfork();
    if (pid == 0) exec_child(plan);
    ::close(pipe_fds[1]);
    if (pid < 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    return std::make_pair(pid, pipe_fds[0]);
}

// A descriptor that becomes readable when the child `pid` has exited; -1
// where the kernel has none (before 5.3), and the child is then asked with
// waitpid() between short polls.
int open_exit_notice(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

std::int64_t monotonic_milliseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// Keeps what fits of `n` bytes of `buffer` in `kept`.
void keep(std::string& kept, const char* buffer, ssize_t n)
{
    const std::size_t room = k_max_kept_output - std::min(kept.size(), k_max_kept_output);
    kept.append(buffer, std::min(static_cast<std::size_t>(n), room));
}

// Reads what is in the pipe now, without waiting for more: the child has
// exited, and a process it left behind may hold the pipe open for good.
void read_what_is_there(int fd, std::string& kept, std::int64_t deadline)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
    char buffer[8192];
    while (monotonic_milliseconds() < deadline) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        keep(kept, buffer, n);
    }
}

// Whether the child `pid` has exited, reaping it if so.
bool reaped(pid_t pid)
{
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    return done == pid || (done < 0 && errno == ECHILD);
}

} // namespace

InstallationConfigLookup InstallationConfigLookup::start(const Environment& environment)
{
    InstallationConfigLookup lookup;
    const auto program = find_git(environment);
    if (!program) return lookup;
    if (auto child = spawn_git(*program, environment)) {
        lookup.m_program = *program;
        lookup.m_pid = child->first;
        lookup.m_output = child->second;
        lookup.m_exit_notice = open_exit_notice(child->first);
        lookup.m_deadline =
            monotonic_milliseconds() +
            std::chrono::duration_cast<std::chrono::milliseconds>(k_git_deadline).count();
    }
    return lookup;
}

// Reads the child's output until the child itself has exited, or until the
// deadline. Returns whether it exited in time; it is reaped then.
bool InstallationConfigLookup::read_until_exit(std::string& kept)
{
    // Without an exit notice, the child is asked this often.
    constexpr int k_poll_slice_ms = 1;
    char buffer[8192];
    bool output_open = true;
    for (;;) {
        const std::int64_t left = m_deadline - monotonic_milliseconds();
        if (left <= 0) return false;
        std::array<pollfd, 2> fds = {pollfd{output_open ? m_output : -1, POLLIN, 0},
                                     pollfd{m_exit_notice, POLLIN, 0}};
        const int timeout =
            m_exit_notice >= 0 ? static_cast<int>(left) : std::min<int>(k_poll_slice_ms, left);
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) return false;
        if (output_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(m_output, buffer, sizeof buffer);
            if (n > 0) keep(kept, buffer, n);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) output_open = false;
        }
        const bool exited = m_exit_notice >= 0 ? (fds[1].revents & POLLIN) != 0 : true;
        if (exited && reaped(m_pid)) {
            m_pid = -1;
            if (output_open) read_what_is_there(m_output, kept, m_deadline);
            return true;
        }
    }
}

const Result<std::optional<std::filesystem::path>>& InstallationConfigLookup::file()
{
    if (m_output >= 0) {
        std::string output;
        const bool answered = read_until_exit(output);
        ::close(std::exchange(m_output, -1));
        if (m_exit_notice >= 0) ::close(std::exchange(m_exit_notice, -1));
        // The exit status does not matter: a file named before a failure
        // is still the installation's file. A child past the deadline is
        // left to the kernel, which ends it with this process.
        if (answered) {
            m_file = first_config_file_origin(output);
        } else {
            m_pid = -1;
            m_file = fail("the installed git did not answer within " +
                          std::to_string(k_git_deadline.count()) + " s: " + m_program.string());
        }
    }
    return m_file;
}

InstallationConfigLookup::InstallationConfigLookup(InstallationConfigLookup&& other) noexcept
    : m_program(std::move(other.m_program)), m_pid(std::exchange(other.m_pid, -1)),
      m_output(std::exchange(other.m_output, -1)),
      m_exit_notice(std::exchange(other.m_exit_notice, -1)),
      m_deadline(std::exchange(other.m_deadline, 0)),
      m_file(std::exchange(other.m_file, std::nullopt))
{
}

InstallationConfigLookup&
InstallationConfigLookup::operator=(InstallationConfigLookup&& other) noexcept
{
    if (this != &other) {
        file();
        m_program = std::move(other.m_program);
        m_pid = std::exchange(other.m_pid, -1);
        m_output = std::exchange(other.m_output, -1);
        m_exit_notice = std::exchange(other.m_exit_notice, -1);
        m_deadline = std::exchange(other.m_deadline, 0);
        m_file = std::exchange(other.m_file, std::nullopt);
    }
    return *this;
}

InstallationConfigLookup::~InstallationConfigLookup()
{
    // Waiting, within the deadline, is all that is wanted here.
    file();
}

Result<std::optional<std::filesystem::path>>
installation_config_file(const Environment& environment)
{
    return InstallationConfigLookup::start(environment).file();
}

std::optional<std::filesystem::path> first_config_file_origin(std::string_view output)
{
    constexpr std::string_view k_file = "file:";
    for (;;) {
        const auto origin_end = output.find('\0');
        if (origin_end == std::string_view::npos) return std::nullopt;
        const std::string_view origin = output.substr(0, origin_end);
        if (origin.starts_with(k_file) && origin.size() > k_file.size())
            return std::filesystem::path("/") / origin.substr(k_file.size());
        output.remove_prefix(origin_end + 1);
        const auto name_end = output.find('\0');
        if (name_end == std::string_view::npos) return std::nullopt;
        output.remove_prefix(name_end + 1);
    }
}

} // namespace lib_git
