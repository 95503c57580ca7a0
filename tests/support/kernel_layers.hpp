// Probes for the kernel's sandbox layers, made by the tests themselves and
// not through the program's sandbox, so that a test can tell a layer this
// machine lacks from one the program failed to apply.
#pragma once

#include <cerrno>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

// The Landlock ABI the kernel offers; 0 when it offers none.
inline long landlock_abi()
{
    const long abi = ::syscall(444 /* landlock_create_ruleset */, nullptr, 0, 1U /* version */);
    return abi < 0 ? 0 : abi;
}

// Whether a process can install a seccomp filter here (qemu-user, for one,
// refuses), tried in a forked child.
inline bool seccomp_available()
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        sock_filter allow{BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW};
        const sock_fprog program{1, &allow};
        const bool applied = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                             ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
        ::_exit(applied ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace test_support
