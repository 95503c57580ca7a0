// The sandbox a run enters once the `git` child has started: from then on
// the process only reads files and writes to the descriptors it holds, so a
// fault in a parser of the repository's files cannot write a file, open a
// connection or start a program.
#pragma once

#include <cstdint>
#include <linux/filter.h>
#include <vector>

namespace vaskelo {

// LeakSanitizer stops the process's threads through ptrace at exit, so a
// sanitized build keeps the call (Landlock still confines it to the
// process's own).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool k_sandbox_keeps_ptrace = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
inline constexpr bool k_sandbox_keeps_ptrace = true;
#else
inline constexpr bool k_sandbox_keeps_ptrace = false;
#endif
#else
inline constexpr bool k_sandbox_keeps_ptrace = false;
#endif

// Which layers enter_sandbox() applies. The program applies both; the tests
// also apply each alone, to see what each refuses by itself.
struct SandboxLayers {
    bool landlock = true;
    bool seccomp = true;
};

// Sets no_new_privs, then restricts the process, for good, with Landlock
// (no file written, truncated, created, removed, renamed, linked or executed;
// no TCP bind or connect; no abstract unix socket or signal outside) and
// with a seccomp filter that answers EPERM to sockets, execve, ptrace,
// opens for writing, changes to the file system and the kernel's
// administrative calls. Descriptors already open stay usable, and a child
// started before can still be drained and waited for. A layer the kernel
// lacks or a container's own filter refuses is left out, silently. Only the
// first call in a process does anything.
void enter_sandbox(SandboxLayers layers = {});

// The seccomp program enter_sandbox() installs, and the calls it refuses
// whatever their arguments, sorted; both empty on an architecture the
// filter is not written for. The tests run the program over every call
// number.
std::vector<sock_filter> seccomp_program();
std::vector<std::uint32_t> seccomp_refused_calls();

} // namespace vaskelo
