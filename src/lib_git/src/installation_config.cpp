#include "lib_git/installation_config.hpp"

#include "lib_git/file_access.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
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

// Starts `git` with its standard output on a new pipe; returns the pid and the
// pipe's reading end.
std::optional<std::pair<pid_t, int>> spawn_git(const Environment& environment)
{
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, "/");

    // Our own process ignores SIGPIPE; the child gets the default back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> child_entries = child_environment(environment);
    std::vector<char*> envp;
    for (auto& entry : child_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::array<const char*, 6> argv = {"git",           "config",      "-lz",
                                       "--show-origin", "--name-only", nullptr};

    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "git", &actions, &attributes,
                                       const_cast<char* const*>(argv.data()), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    return std::make_pair(pid, pipe_fds[0]);
}

std::string read_to_end(int fd)
{
    std::string kept;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::size_t room = k_max_kept_output - std::min(kept.size(), k_max_kept_output);
        kept.append(buffer, std::min(static_cast<std::size_t>(n), room));
    }
    return kept;
}

void wait_for(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

InstallationConfigLookup InstallationConfigLookup::start(const Environment& environment)
{
    InstallationConfigLookup lookup;
    if (auto child = spawn_git(environment)) {
        lookup.m_pid = child->first;
        lookup.m_output = child->second;
    }
    return lookup;
}

const std::optional<std::filesystem::path>& InstallationConfigLookup::file()
{
    if (m_output >= 0) {
        // The exit status does not matter: a file named before a failure
        // is still the installation's file.
        const std::string output = read_to_end(m_output);
        ::close(m_output);
        m_output = -1;
        wait_for(std::exchange(m_pid, -1));
        m_file = first_config_file_origin(output);
    }
    return m_file;
}

InstallationConfigLookup::InstallationConfigLookup(InstallationConfigLookup&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_output(std::exchange(other.m_output, -1)),
      m_file(std::exchange(other.m_file, std::nullopt))
{
}

InstallationConfigLookup&
InstallationConfigLookup::operator=(InstallationConfigLookup&& other) noexcept
{
    if (this != &other) {
        file();
        m_pid = std::exchange(other.m_pid, -1);
        m_output = std::exchange(other.m_output, -1);
        m_file = std::exchange(other.m_file, std::nullopt);
    }
    return *this;
}

InstallationConfigLookup::~InstallationConfigLookup()
{
    // Waiting is all that is wanted here.
    file();
}

std::optional<std::filesystem::path> installation_config_file(const Environment& environment)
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
