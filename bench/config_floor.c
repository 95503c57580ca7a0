/*
 * The floor of the typical case: a program that does nothing but what
 * vaskelo must do at least once per run, start the `git config` child that
 * names the installation's configuration file, read its output to the end
 * and wait for it. The child is started as vaskelo starts it (see
 * src/lib_git/src/installation_config.cpp): same arguments, same
 * environment, same descriptors, from `/`, through posix_spawnp.
 * Usage: config_floor (no arguments; the output is read and dropped)
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/* Variables that would point the child at a repository or change what it
 * reads; vaskelo removes the same ones. */
static const char* const removed[] = {
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_CONFIG",
    "GIT_DISCOVERY_ACROSS_FILESYSTEM",
    "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_COMMON_DIR",
};

static int is_removed(const char* entry)
{
    const char* equals = strchr(entry, '=');
    size_t length = equals ? (size_t)(equals - entry) : strlen(entry);
    for (size_t i = 0; i < sizeof removed / sizeof removed[0]; ++i)
        if (strlen(removed[i]) == length && memcmp(entry, removed[i], length) == 0) return 1;
    return 0;
}

/* The parent's environment without the removed variables, and the two that
 * keep the child away from any repository. */
static char** child_environment(void)
{
    size_t count = 0;
    while (environ[count]) ++count;
    char** entries = malloc((count + 3) * sizeof *entries);
    if (!entries) return NULL;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
        if (!is_removed(environ[i])) entries[kept++] = environ[i];
    entries[kept++] = "GIT_DIR=/dev/null";
    entries[kept++] = "GIT_WORK_TREE=/dev/null";
    entries[kept] = NULL;
    return entries;
}

int main(void)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 1;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, "/");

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

    char** envp = child_environment();
    if (!envp) return 1;
    char* argv[] = {"git", "config", "-lz", "--show-origin", "--name-only", NULL};
    pid_t pid;
    int spawned = posix_spawnp(&pid, "git", &actions, &attributes, argv, envp);
    close(fds[1]);
    if (spawned != 0) return 1;

    char buffer[8192];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    close(fds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}
