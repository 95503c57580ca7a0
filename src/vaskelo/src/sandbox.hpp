// The sandbox a run enters once the `git` child has started: from then on
// the process only reads files and writes to the descriptors it holds, so a
// fault in a parser of the repository's files cannot write a file, open a
// connection or start a program.
#pragma once

#include <cstdint>
#include <linux/filter.h>
#include <vector>

namespace vaskelo {

// A sanitized build's runtime makes calls of its own after the sandbox (at
// exit LeakSanitizer stops the process's threads from a thread of its own,
// through ptrace; Landlock still confines that to the process's own), so
// its filter allows them too, listed apart in sandbox.cpp.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool k_sandbox_allows_sanitizer_calls = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
inline constexpr bool k_sandbox_allows_sanitizer_calls = true;
#else
inline constexpr bool k_sandbox_allows_sanitizer_calls = false;
#endif
#else
inline constexpr bool k_sandbox_allows_sanitizer_calls = false;
#endif

// Which layers enter_sandbox() applies. The program applies both; the tests
// also apply each alone, to see what each refuses by itself.
struct SandboxLayers {
    bool landlock = true;
    bool seccomp = true;
};

// Sets no_new_privs, then restricts the process, for good, with Landlock
// (no file written, truncated, created, removed, renamed, linked or executed;
// no TCP bind or connect; no abstract unix socket or signal outside; no
// ioctl on a device opened later) and with a seccomp filter that allows only
// the calls a run makes from then on: reading files and directories, opens
// for reading, mapping, writing to the descriptors held, waiting for the
// child, TCGETS as the one ioctl, and signals to the process itself. Every
// other call is answered EPERM (openat2 and clone3 ENOSYS, so that a libc
// falls back). Descriptors already open stay usable, and a child started
// before can still be drained and waited for. A layer the kernel lacks or a
// container's own filter refuses is left out, silently. Only the first call
// in a process does anything.
void enter_sandbox(SandboxLayers layers = {});

// The seccomp program enter_sandbox() installs, and the calls it allows
// whatever their arguments, sorted; both empty on an architecture the
// filter is not written for. The tests run the program over every call
// number.
std::vector<sock_filter> seccomp_program();
std::vector<std::uint32_t> seccomp_allowed_calls();

} // namespace vaskelo
