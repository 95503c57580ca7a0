#include "sandbox.hpp"

#include "lib_cli/invariant.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace vaskelo {
namespace {

// --- Landlock ---------------------------------------------------------------
// Defined here rather than taken from <linux/landlock.h>: the build headers
// may stop at ABI 2, and the kernel that runs the binary may know more. The
// calls have one number on every architecture.
constexpr long k_nr_landlock_create_ruleset = 444;
constexpr long k_nr_landlock_restrict_self = 446;
constexpr unsigned k_landlock_create_ruleset_version = 1U << 0;

// The full ruleset attribute; a kernel of an older ABI is handed only the
// fields it knows.
struct LandlockRulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0; // ABI 4
    std::uint64_t scoped = 0;             // ABI 6
};

// ABI 1 knows rights 0 to 12: execute, write, read a file, read a directory,
// remove a directory or a file, make a character device, a directory, a
// regular file, a socket, a FIFO, a block device, a symbolic link.
constexpr std::uint64_t k_fs_abi1 = (1ULL << 13) - 1;
constexpr std::uint64_t k_fs_read_file = 1ULL << 2;
constexpr std::uint64_t k_fs_read_dir = 1ULL << 3;
constexpr std::uint64_t k_fs_refer = 1ULL << 13;     // ABI 2: link or rename across directories
constexpr std::uint64_t k_fs_truncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t k_fs_ioctl_dev = 1ULL << 15; // ABI 5: ioctl on a device opened later
constexpr std::uint64_t k_net_bind_tcp = 1ULL << 0;  // ABI 4
constexpr std::uint64_t k_net_connect_tcp = 1ULL << 1;
constexpr std::uint64_t k_scope_abstract_unix_socket = 1ULL << 0; // ABI 6
constexpr std::uint64_t k_scope_signal = 1ULL << 1;

// Every right `abi` knows is handled, but reading files and directories;
// the ruleset grants none, so what is handled is refused everywhere.
LandlockRulesetAttr handled_rights(long abi)
{
    LandlockRulesetAttr attr;
    attr.handled_access_fs = k_fs_abi1 & ~(k_fs_read_file | k_fs_read_dir);
    if (abi >= 2) attr.handled_access_fs |= k_fs_refer;
    if (abi >= 3) attr.handled_access_fs |= k_fs_truncate;
    if (abi >= 5) attr.handled_access_fs |= k_fs_ioctl_dev;
    if (abi >= 4) attr.handled_access_net = k_net_bind_tcp | k_net_connect_tcp;
    // The `git` child was started outside the domain: from here it can only
    // be drained and waited for, which is all the run does with it.
    if (abi >= 6) attr.scoped = k_scope_abstract_unix_socket | k_scope_signal;
    return attr;
}

std::size_t ruleset_size(long abi)
{
    if (abi >= 6) return sizeof(LandlockRulesetAttr);
    if (abi >= 4) return offsetof(LandlockRulesetAttr, scoped);
    return offsetof(LandlockRulesetAttr, handled_access_net);
}

// Descriptors opened before stay usable: Landlock checks a file's rights when
// it is opened, so standard output, standard error and the pipe from the
// child are untouched.
void apply_landlock()
{
    // ENOSYS: a kernel built without Landlock; EOPNOTSUPP: one that has it
    // but did not enable it at boot.
    const long abi =
        ::syscall(k_nr_landlock_create_ruleset, nullptr, 0, k_landlock_create_ruleset_version);
    if (abi < 1) return;
    const LandlockRulesetAttr attr = handled_rights(abi);
    const long ruleset = ::syscall(k_nr_landlock_create_ruleset, &attr, ruleset_size(abi), 0);
    if (ruleset < 0) return;
    // A failure (EPERM from a container's filter) leaves the layer out.
    ::syscall(k_nr_landlock_restrict_self, ruleset, 0);
    ::close(static_cast<int>(ruleset));
}

// --- seccomp ----------------------------------------------------------------
// The filter is written for the architectures the project builds for; on
// another one the process runs without it.
#if defined(__x86_64__) && !defined(__ILP32__)
#define VASKELO_SECCOMP_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__) && !defined(__ILP32__)
#define VASKELO_SECCOMP_ARCH AUDIT_ARCH_AARCH64
#endif

#ifdef VASKELO_SECCOMP_ARCH

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the filter reads the low half of an argument at its first byte");

// Newer than the build headers may be; one number on every architecture.
constexpr std::uint32_t k_nr_faccessat2 = 439;
constexpr std::uint32_t k_clone_newtime = 0x00000080;

// An open with any of these flags could change a file.
constexpr std::uint32_t k_writing_open_flags =
    O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | (O_TMPFILE & ~O_DIRECTORY);

// A clone with any of these flags makes a namespace.
constexpr std::uint32_t k_namespace_flags = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC |
                                            CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET |
                                            CLONE_NEWCGROUP | k_clone_newtime;

// What a run does once the sandbox is on: read files and directories, map
// them, write to the descriptors it holds, wait for the `git` child, end.
// The list is what `strace -f` of the end-to-end suite shows after the
// sandbox, with the variants a libc may use for the same functions on other
// kernels and architectures (fstat, newfstatat and statx; poll and ppoll).
// Calls with arguments that matter (open, ioctl, fcntl, tgkill) are checked
// apart, in filter_program(). Each is listed only where the architecture
// has it: arm64 has no open, stat, poll and the other calls their *at and
// p* forms replaced.
const std::vector<std::uint32_t>& run_calls()
{
    static const std::vector<std::uint32_t> calls = {
        // Files and directories, read.
        __NR_read,
        __NR_readv,
        __NR_pread64,
        __NR_lseek,
        __NR_close,
        __NR_fstat,
        __NR_newfstatat,
        __NR_statx,
        __NR_fstatfs,
        __NR_statfs,
        __NR_getdents64,
        __NR_readlinkat,
        __NR_faccessat,
        k_nr_faccessat2,
        __NR_getcwd,
        // Memory.
        __NR_brk,
        __NR_mmap,
        __NR_munmap,
        __NR_mremap,
        __NR_mprotect,
        __NR_madvise,
        // Output to the descriptors held, and the `git` child's pipe.
        __NR_write,
        __NR_writev,
        __NR_ppoll,
        __NR_wait4,
        __NR_waitid,
        // The process itself: its ids, time, locks, signal masks (an abort
        // changes them before it signals itself), and its end.
        __NR_getpid,
        __NR_gettid,
        __NR_getuid,
        __NR_geteuid,
        __NR_getgid,
        __NR_getegid,
        __NR_clock_gettime,
        __NR_gettimeofday,
        __NR_futex,
        __NR_rt_sigaction,
        __NR_rt_sigprocmask,
        __NR_rt_sigreturn,
        __NR_restart_syscall,
        __NR_exit,
        __NR_exit_group,
#ifdef __NR_stat
        __NR_stat,
#endif
#ifdef __NR_lstat
        __NR_lstat,
#endif
#ifdef __NR_getdents
        __NR_getdents,
#endif
#ifdef __NR_readlink
        __NR_readlink,
#endif
#ifdef __NR_access
        __NR_access,
#endif
#ifdef __NR_poll
        __NR_poll,
#endif
    };
    return calls;
}

// What a sanitized build's runtime adds: LeakSanitizer's thread (a clone
// checked for namespace flags like any other, see filter_program()) and its
// ptrace of the process's threads, the sanitizers' signal stacks, limits,
// and the waits and pauses of their reports.
const std::vector<std::uint32_t>& sanitizer_calls()
{
    static const std::vector<std::uint32_t> calls = {
        __NR_ptrace,
        __NR_prctl,
        __NR_sigaltstack,
        __NR_sched_yield,
        __NR_sched_getaffinity,
        __NR_prlimit64,
        __NR_uname,
        __NR_getppid,
        __NR_set_robust_list,
        __NR_nanosleep,
        __NR_clock_nanosleep,
        __NR_dup3,
        __NR_pipe2,
        __NR_tkill,
#ifdef __NR_getrlimit
        __NR_getrlimit,
#endif
#ifdef __NR_dup2
        __NR_dup2,
#endif
#ifdef __NR_arch_prctl
        __NR_arch_prctl,
#endif
    };
    return calls;
}

// The ioctl requests a run makes: TCGETS, by which it tells a terminal. No
// other: TIOCSTI would type into the user's terminal, FS_IOC_SETFLAGS
// would change a file's attributes.
constexpr std::uint32_t k_allowed_ioctl = TCGETS;

constexpr std::uint32_t k_nr_offset = offsetof(seccomp_data, nr);
constexpr std::uint32_t k_arch_offset = offsetof(seccomp_data, arch);

constexpr std::uint32_t argument_offset(int index)
{
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index);
}

sock_filter statement(std::uint16_t code, std::uint32_t k)
{
    return sock_filter{code, 0, 0, k};
}

sock_filter jump(std::uint16_t code, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false)
{
    return sock_filter{code, if_true, if_false, k};
}

constexpr std::uint32_t k_allow = SECCOMP_RET_ALLOW;
// EPERM, never a kill: a refused call fails like any other, and the run
// reports what it would report for any failed call.
constexpr std::uint32_t k_refuse = SECCOMP_RET_ERRNO | EPERM;
// For calls a libc falls back from, as from a kernel without them.
constexpr std::uint32_t k_absent = SECCOMP_RET_ERRNO | ENOSYS;

// Where the jumps to the shared answers at the end of the program go; the
// offsets are set once the program is complete.
struct ShareJumps {
    std::vector<std::size_t> allow_if_true;
    std::vector<std::size_t> allow_if_false;
};

// The calls in `calls` (sorted, no repeats) jump to the allowing answer. A
// run of consecutive numbers takes two comparisons, a lone number one:
// installing a filter costs the kernel time for every instruction, on each
// run.
void allow_calls(std::vector<sock_filter>& code, const std::vector<std::uint32_t>& calls,
                 ShareJumps& jumps)
{
    for (std::size_t i = 0; i < calls.size();) {
        std::size_t end = i + 1;
        while (end < calls.size() && calls[end] == calls[end - 1] + 1) ++end;
        if (end - i == 1) {
            jumps.allow_if_true.push_back(code.size());
            code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, calls[i], 0, 0));
        } else {
            // Below the run: on to the next one. Above it: likewise.
            code.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, calls[i], 0, 1));
            jumps.allow_if_false.push_back(code.size());
            code.push_back(jump(BPF_JMP | BPF_JGT | BPF_K, calls[end - 1], 0, 0));
        }
        i = end;
    }
}

// For call `nr`, the low word of argument `index` decides: `decide` appends
// the instructions that look at it, which must each end in an answer. Other
// calls skip them; the accumulator keeps their number.
void check_argument(std::vector<sock_filter>& code, std::uint32_t nr, int index,
                    const std::vector<sock_filter>& decide)
{
    code.push_back(
        jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, static_cast<std::uint8_t>(decide.size() + 1)));
    code.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argument_offset(index)));
    code.insert(code.end(), decide.begin(), decide.end());
}

// Allowed when none of `flags` is set.
std::vector<sock_filter> none_of(std::uint32_t flags)
{
    return {jump(BPF_JMP | BPF_JSET | BPF_K, flags, 0, 1), statement(BPF_RET | BPF_K, k_refuse),
            statement(BPF_RET | BPF_K, k_allow)};
}

// Allowed when the argument is one of `values`.
std::vector<sock_filter> one_of(const std::vector<std::uint32_t>& values)
{
    std::vector<sock_filter> decide;
    for (std::size_t i = 0; i < values.size(); ++i)
        decide.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, values[i],
                              static_cast<std::uint8_t>(values.size() - i), 0));
    decide.push_back(statement(BPF_RET | BPF_K, k_refuse));
    decide.push_back(statement(BPF_RET | BPF_K, k_allow));
    return decide;
}

std::vector<std::uint32_t> sorted_allowed_calls()
{
    std::vector<std::uint32_t> calls = run_calls();
    if (k_sandbox_allows_sanitizer_calls)
        calls.insert(calls.end(), sanitizer_calls().begin(), sanitizer_calls().end());
    std::sort(calls.begin(), calls.end());
    calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
    return calls;
}

std::vector<sock_filter> filter_program()
{
    std::vector<sock_filter> code;
    // A call made through another ABI (i386 on x86-64, arm32 on arm64) has
    // other numbers: every one is refused rather than matched wrongly.
    code.push_back(statement(BPF_LD | BPF_W | BPF_ABS, k_arch_offset));
    code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, VASKELO_SECCOMP_ARCH, 1, 0));
    code.push_back(statement(BPF_RET | BPF_K, k_refuse));
    code.push_back(statement(BPF_LD | BPF_W | BPF_ABS, k_nr_offset));
#ifdef __x86_64__
    // x32 calls share the architecture and carry this bit in their number.
    code.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, __X32_SYSCALL_BIT, 0, 1));
    code.push_back(statement(BPF_RET | BPF_K, k_refuse));
#endif
    ShareJumps jumps;
    allow_calls(code, sorted_allowed_calls(), jumps);
    // openat2's flags and clone3's sit in structures the filter cannot
    // read: both answer as an old kernel would, and a libc falls back to
    // openat and clone.
    code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 1, 0));
    code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1));
    code.push_back(statement(BPF_RET | BPF_K, k_absent));
    // Reading files is the process's work; opening one to write is not.
    check_argument(code, __NR_openat, 2, none_of(k_writing_open_flags));
#ifdef __NR_open
    check_argument(code, __NR_open, 1, none_of(k_writing_open_flags));
#endif
    check_argument(code, __NR_ioctl, 1, one_of({k_allowed_ioctl}));
    // Descriptor flags, read and set; never an owner for signals (F_SETOWN).
    check_argument(code, __NR_fcntl, 1, one_of({F_GETFD, F_SETFD, F_GETFL, F_SETFL}));
    // abort() signals the process itself, and nothing else may be.
    check_argument(code, __NR_tgkill, 0, one_of({static_cast<std::uint32_t>(::getpid())}));
    if (k_sandbox_allows_sanitizer_calls)
        check_argument(code, __NR_clone, 0, none_of(k_namespace_flags));
    code.push_back(statement(BPF_RET | BPF_K, k_refuse));
    const std::size_t allowing = code.size();
    code.push_back(statement(BPF_RET | BPF_K, k_allow));
    // Jump offsets count from the next instruction and hold 8 bits; the
    // program is far shorter than that, and a list grown past it must not
    // jump somewhere else.
    if (allowing > 256) lib_cli::invariant_failed("the seccomp filter's jumps reach its end");
    const auto offset_to_allowing = [&](std::size_t from) {
        return static_cast<std::uint8_t>(allowing - from - 1);
    };
    for (const std::size_t at : jumps.allow_if_true) code[at].jt = offset_to_allowing(at);
    for (const std::size_t at : jumps.allow_if_false) code[at].jf = offset_to_allowing(at);
    return code;
}

void apply_seccomp()
{
    std::vector<sock_filter> code = filter_program();
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // EINVAL: a kernel without seccomp filters, or qemu-user, which refuses
    // a filter that would bind the emulator; EPERM: a container that
    // forbids it. Either way the layer is left out.
    ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0);
}

#else

void apply_seccomp() {}
std::vector<sock_filter> filter_program()
{
    return {};
}
std::vector<std::uint32_t> sorted_allowed_calls()
{
    return {};
}

#endif

} // namespace

std::vector<sock_filter> seccomp_program()
{
    return filter_program();
}

std::vector<std::uint32_t> seccomp_allowed_calls()
{
    return sorted_allowed_calls();
}

void enter_sandbox(SandboxLayers layers)
{
    // The process is single-threaded here; a second call would only stack
    // the same restrictions again.
    static bool entered = false;
    if (entered) return;
    entered = true;
    // First: without it an unprivileged process may apply neither layer, and
    // a program started later could gain privileges the layers do not see.
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (layers.landlock) apply_landlock();
    if (layers.seccomp) apply_seccomp();
}

} // namespace vaskelo
