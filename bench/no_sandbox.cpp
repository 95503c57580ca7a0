// Preloaded into a vaskelo run that callgrind counts: callgrind writes its
// profile when the process exits, and the sandbox the process puts itself in
// forbids writing any file. This library answers the sandbox's calls as a
// kernel without Landlock and seccomp would, so the run goes on without
// them, as the program does on such a kernel. Only the benchmark uses it.
// It links no C++ library, so that loading it adds little to the count.
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <linux/prctl.h>
#include <sys/syscall.h>

namespace {

template <class Function> Function next_definition(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int prctl(int option, ...)
{
    va_list args;
    va_start(args, option);
    unsigned long values[4];
    for (unsigned long& value : values) value = va_arg(args, unsigned long);
    va_end(args);
    if (option == PR_SET_SECCOMP || option == PR_SET_NO_NEW_PRIVS) {
        errno = EINVAL;
        return -1;
    }
    using Prctl = int (*)(int, ...);
    return next_definition<Prctl>("prctl")(option, values[0], values[1], values[2], values[3]);
}

extern "C" long syscall(long number, ...)
{
    va_list args;
    va_start(args, number);
    long values[6];
    for (long& value : values) value = va_arg(args, long);
    va_end(args);
#ifdef SYS_landlock_create_ruleset
    if (number == SYS_landlock_create_ruleset || number == SYS_landlock_restrict_self) {
        errno = ENOSYS;
        return -1;
    }
#endif
    using Syscall = long (*)(long, ...);
    return next_definition<Syscall>("syscall")(number, values[0], values[1], values[2], values[3],
                                               values[4], values[5]);
}
