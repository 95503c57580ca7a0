#include "sandbox.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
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

// An open with any of these flags could change a file.
constexpr std::uint32_t k_writing_open_flags =
    O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | (O_TMPFILE & ~O_DIRECTORY);

// Newer than the build headers; one number on every architecture.
constexpr std::uint32_t k_nr_fchmodat2 = 452;

// Calls the process never needs once the child runs. Each is listed only
// where the architecture has it: arm64 has no open, unlink, mkdir and the
// other calls that their *at forms replaced.
const std::vector<std::uint32_t>& refused_calls()
{
    static const std::vector<std::uint32_t> calls = {
        // No connection, local or remote.
        __NR_socket,
        __NR_socketpair,
        // No program started, by this process or one it forks.
        __NR_execve,
        __NR_execveat,
        // No reading or writing of another process's memory.
        __NR_process_vm_readv,
        __NR_process_vm_writev,
        // No way around the other rules: new namespaces, mounts, kernel
        // programs and keys, events, and calls that act outside the filter's
        // sight (io_uring, userfaultfd).
        __NR_bpf,
        __NR_mount,
        __NR_umount2,
        __NR_pivot_root,
        __NR_chroot,
        __NR_unshare,
        __NR_setns,
        __NR_keyctl,
        __NR_add_key,
        __NR_request_key,
        __NR_perf_event_open,
        __NR_userfaultfd,
        __NR_io_uring_setup,
        // A prompt may run as root: nothing that changes the kernel or
        // opens a file by handle, outside every path check.
        __NR_init_module,
        __NR_finit_module,
        __NR_kexec_load,
        __NR_kexec_file_load,
        __NR_reboot,
        __NR_open_by_handle_at,
        // The second line for a kernel without Landlock: no file created,
        // removed, renamed, linked or truncated, and no change to a file's
        // mode, owner, attributes or times (which Landlock does not cover).
        __NR_unlinkat,
        __NR_renameat2,
        __NR_mkdirat,
        __NR_linkat,
        __NR_symlinkat,
        __NR_mknodat,
        __NR_truncate,
        __NR_fchmod,
        __NR_fchmodat,
        k_nr_fchmodat2,
        __NR_fchown,
        __NR_fchownat,
        __NR_setxattr,
        __NR_lsetxattr,
        __NR_fsetxattr,
        __NR_removexattr,
        __NR_lremovexattr,
        __NR_fremovexattr,
        __NR_utimensat,
#ifdef __NR_creat
        __NR_creat,
#endif
#ifdef __NR_unlink
        __NR_unlink,
#endif
#ifdef __NR_rename
        __NR_rename,
#endif
#ifdef __NR_renameat
        __NR_renameat,
#endif
#ifdef __NR_mkdir
        __NR_mkdir,
#endif
#ifdef __NR_rmdir
        __NR_rmdir,
#endif
#ifdef __NR_link
        __NR_link,
#endif
#ifdef __NR_symlink
        __NR_symlink,
#endif
#ifdef __NR_mknod
        __NR_mknod,
#endif
#ifdef __NR_chmod
        __NR_chmod,
#endif
#ifdef __NR_chown
        __NR_chown,
#endif
#ifdef __NR_lchown
        __NR_lchown,
#endif
#ifdef __NR_utime
        __NR_utime,
#endif
#ifdef __NR_utimes
        __NR_utimes,
#endif
#ifdef __NR_futimesat
        __NR_futimesat,
#endif
    };
    return calls;
}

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

// Where a jump to the shared refusal at the end of the program goes; the
// offsets are set once the program is complete.
struct RefusalJumps {
    std::vector<std::size_t> at;       // instructions whose taken branch refuses
    std::vector<std::size_t> at_false; // ... whose branch not taken refuses
};

// The calls in `calls` (sorted, no repeats) jump to the refusal. A run of
// consecutive numbers takes two comparisons, a lone number one: installing
// a filter costs the kernel time for every instruction, on each run.
void refuse_calls(std::vector<sock_filter>& code, const std::vector<std::uint32_t>& calls,
                  RefusalJumps& jumps)
{
    for (std::size_t i = 0; i < calls.size();) {
        std::size_t end = i + 1;
        while (end < calls.size() && calls[end] == calls[end - 1] + 1) ++end;
        if (end - i == 1) {
            jumps.at.push_back(code.size());
            code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, calls[i], 0, 0));
        } else {
            // Below the run: on to the next one. Above it: likewise.
            code.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, calls[i], 0, 1));
            jumps.at_false.push_back(code.size());
            code.push_back(jump(BPF_JMP | BPF_JGT | BPF_K, calls[end - 1], 0, 0));
        }
        i = end;
    }
}

// `nr` with flags in argument `flags_index` is refused when they could write
// and allowed otherwise; the checks that follow are skipped either way, as
// the accumulator no longer holds the call's number.
void refuse_writing_open(std::vector<sock_filter>& code, std::uint32_t nr, int flags_index)
{
    code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 4));
    code.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argument_offset(flags_index)));
    code.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, k_writing_open_flags, 0, 1));
    code.push_back(statement(BPF_RET | BPF_K, k_refuse));
    code.push_back(statement(BPF_RET | BPF_K, k_allow));
}

std::vector<std::uint32_t> sorted_refused_calls()
{
    std::vector<std::uint32_t> calls = refused_calls();
    if (!k_sandbox_keeps_ptrace) calls.push_back(__NR_ptrace);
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
    // openat2's flags sit in a structure the filter cannot read: it answers
    // as an old kernel would, and a libc falls back to openat.
    code.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1));
    code.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    RefusalJumps jumps;
    refuse_calls(code, sorted_refused_calls(), jumps);
    // Reading files is the process's work; opening one to write is not.
    // These two come last, as each ends the program.
#ifdef __NR_open
    refuse_writing_open(code, __NR_open, 1);
#endif
    refuse_writing_open(code, __NR_openat, 2);
    code.push_back(statement(BPF_RET | BPF_K, k_allow));
    const std::size_t refusal = code.size();
    code.push_back(statement(BPF_RET | BPF_K, k_refuse));
    // Jump offsets count from the next instruction and hold 8 bits; the
    // program is far shorter than that, and a list grown past it must not
    // jump somewhere else.
    if (refusal > 256) std::abort();
    const auto offset_to_refusal = [&](std::size_t from) {
        return static_cast<std::uint8_t>(refusal - from - 1);
    };
    for (const std::size_t at : jumps.at) code[at].jt = offset_to_refusal(at);
    for (const std::size_t at : jumps.at_false) code[at].jf = offset_to_refusal(at);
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
std::vector<std::uint32_t> sorted_refused_calls()
{
    return {};
}

#endif

} // namespace

std::vector<sock_filter> seccomp_program()
{
    return filter_program();
}

std::vector<std::uint32_t> seccomp_refused_calls()
{
    return sorted_refused_calls();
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
