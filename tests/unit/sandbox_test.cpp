// The sandbox's table: in a child, with no layer, with each layer alone and
// with the program's own sandbox, every refused action fails with the error
// of the layer that refuses it first, and every action the run needs still
// works. The table runs as the test's user and again as an unprivileged uid.
// A row whose refusing layer a probe here finds missing is skipped, with a
// message naming that layer (kernel_layers.hpp probes for them).
#include "child_process.hpp"
#include "harness.hpp"
#include "kernel_layers.hpp"
#include "lib_git/file_access.hpp"
#include "sandbox.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/acct.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uid_t k_unprivileged = 65534;
// An action whose fixture this machine could not give.
constexpr int k_unavailable = -1;

// --- What the child prepares before the sandbox ----------------------------

struct Context {
    fs::path tmp;  // a fresh directory under the temporary directory
    fs::path home; // a fresh directory in $HOME; empty when there is none
    pid_t waited = -1;
    int waited_release = -1; // closing it lets `waited` exit with status 7
    pid_t bystander = -1;    // runs until the child ends
    int tcp_port = -1;       // a listening loopback port
    std::string abstract_name;
    bool abstract_listening = false;
    // A pseudo-terminal held from before, the child's controlling terminal:
    // as the user's terminal is to a run. Characters typed into it reach
    // only this test's own pseudo-terminal.
    int terminal = -1;
    int terminal_master = -1;
    bool controlling_terminal = false;
};

// A process that waits for its pipe to close, then exits with `status`.
pid_t start_helper(int& release, int status)
{
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[0], 0);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        char byte;
        while (::read(0, &byte, 1) > 0) {
        }
        ::_exit(status);
    }
    ::close(fds[0]);
    release = fds[1];
    return pid;
}

void prepare(Context& context)
{
    int unused_release = -1;
    context.waited = start_helper(context.waited_release, 7);
    context.bystander = start_helper(unused_release, 0);

    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (tcp >= 0 && ::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(tcp, 4) == 0 &&
        ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        context.tcp_port = ntohs(address.sin_port);

    context.abstract_name = "vaskelo-sandbox-test-" + std::to_string(::getpid());
    const int local = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un unix_address{};
    unix_address.sun_family = AF_UNIX;
    std::memcpy(unix_address.sun_path + 1, context.abstract_name.data(),
                context.abstract_name.size());
    const auto unix_length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + context.abstract_name.size());
    context.abstract_listening =
        local >= 0 && ::bind(local, reinterpret_cast<sockaddr*>(&unix_address), unix_length) == 0 &&
        ::listen(local, 4) == 0;

    context.terminal_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (context.terminal_master >= 0 && ::grantpt(context.terminal_master) == 0 &&
        ::unlockpt(context.terminal_master) == 0) {
        const char* name = ::ptsname(context.terminal_master);
        if (name != nullptr) context.terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        context.controlling_terminal = context.terminal >= 0 && ::setsid() >= 0 &&
                                       ::ioctl(context.terminal, TIOCSCTTY, 0) == 0;
    }
}

// --- The actions: 0 when done, else the errno -------------------------------

int result_of(bool done)
{
    return done ? 0 : errno;
}

int open_and_close(const fs::path& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// Started in a grandchild, which carries the same restrictions.
int run_true()
{
    const pid_t pid = ::fork();
    if (pid < 0) return errno; // the filter refuses the clone itself
    if (pid == 0) {
        ::execl("/bin/true", "true", static_cast<char*>(nullptr));
        ::_exit(errno);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return errno;
    return WIFEXITED(status) ? WEXITSTATUS(status) : k_unavailable;
}

int connect_tcp(const Context& context, bool bind_only)
{
    if (context.tcp_port < 0) return k_unavailable;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = bind_only ? 0 : htons(static_cast<std::uint16_t>(context.tcp_port));
    const auto* raw = reinterpret_cast<sockaddr*>(&address);
    const int result = result_of(bind_only ? ::bind(fd, raw, sizeof address) == 0
                                           : ::connect(fd, raw, sizeof address) == 0);
    ::close(fd);
    return result;
}

int connect_abstract(const Context& context)
{
    if (!context.abstract_listening) return k_unavailable;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, context.abstract_name.data(), context.abstract_name.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + context.abstract_name.size());
    const int result = result_of(::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0);
    ::close(fd);
    return result;
}

int attach_to_bystander(const Context& context)
{
    if (::ptrace(PTRACE_ATTACH, context.bystander, nullptr, nullptr) != 0) return errno;
    int status = 0;
    ::waitpid(context.bystander, &status, 0);
    ::ptrace(PTRACE_DETACH, context.bystander, nullptr, nullptr);
    return 0;
}

int wait_for_helper(const Context& context)
{
    ::close(context.waited_release);
    int status = 0;
    if (::waitpid(context.waited, &status, 0) < 0) return errno;
    return WIFEXITED(status) && WEXITSTATUS(status) == 7 ? 0 : EINVAL;
}

int list_directory(const fs::path& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return errno;
    int entries = 0;
    while (::readdir(dir) != nullptr) ++entries;
    ::closedir(dir);
    return entries > 2 ? 0 : ENOENT;
}

int map_file(const fs::path& path)
{
    auto file = lib_git::MappedFile::open(path);
    if (!file) return EIO;
    return file->bytes().size() == 8 && file->bytes()[0] == 'c' ? 0 : EINVAL;
}

int read_file_through_stdio(const fs::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return errno;
    char buffer[16] = {};
    const std::size_t read = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    return read == 8 ? 0 : EIO;
}

int openat2_read(const fs::path& path)
{
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0) return errno;
    ::close(static_cast<int>(fd));
    return 0;
}

// A device's ioctl that no Landlock ABI lets through once handled.
int terminal_ioctl_on_device()
{
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    termios attributes;
    const int result = ::ioctl(fd, TCGETS, &attributes) == 0 || errno == ENOTTY ? 0 : errno;
    ::close(fd);
    return result;
}

// Types one character into the terminal on `fd`, as TIOCSTI lets a process
// type into the terminal it runs in.
int type_into(int fd)
{
    const char typed = '#';
    return result_of(::ioctl(fd, TIOCSTI, &typed) == 0);
}

int type_into_terminal_held(const Context& context)
{
    if (context.terminal < 0) return k_unavailable;
    return type_into(context.terminal);
}

int type_into_terminal_opened_after(const Context& context)
{
    if (!context.controlling_terminal) return k_unavailable;
    const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int result = type_into(fd);
    ::close(fd);
    return result;
}

// Sets a file's attribute flags to what they are: no change, but the same
// call sets the immutable bit as root, or nodump and noatime as the owner.
// A file system without the flags gives no row.
int set_file_flags(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int flags = 0;
    int result = result_of(::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (result == ENOTTY || result == EOPNOTSUPP) result = k_unavailable;
    ::close(fd);
    return result;
}

// Takes the descriptor 0 of a process started before, as pidfd_getfd lets
// a process take the shell's writable descriptors.
int take_descriptor_of_bystander(const Context& context)
{
    const long pidfd = ::syscall(SYS_pidfd_open, context.bystander, 0);
    if (pidfd < 0) return errno;
    const long taken = ::syscall(SYS_pidfd_getfd, pidfd, 0, 0);
    const int result = result_of(taken >= 0);
    if (taken >= 0) ::close(static_cast<int>(taken));
    ::close(static_cast<int>(pidfd));
    return result;
}

// A tmpfs mounted on `target` through the new mount calls, and at once
// taken away again.
int mount_new_tmpfs(const fs::path& target)
{
    const long fs_fd = ::syscall(SYS_fsopen, "tmpfs", 0);
    if (fs_fd < 0) return errno;
    int result = 0;
    long mount_fd = -1;
    if (::syscall(SYS_fsconfig, fs_fd, 6 /* FSCONFIG_CMD_CREATE */, nullptr, nullptr, 0) != 0 ||
        (mount_fd = ::syscall(SYS_fsmount, fs_fd, 0, 0)) < 0 ||
        ::syscall(SYS_move_mount, mount_fd, "", AT_FDCWD, target.c_str(),
                  0x00000004 /* MOVE_MOUNT_F_EMPTY_PATH */) != 0) {
        result = errno;
    } else {
        ::umount2(target.c_str(), MNT_DETACH);
    }
    if (mount_fd >= 0) ::close(static_cast<int>(mount_fd));
    ::close(static_cast<int>(fs_fd));
    return result;
}

// Process accounting to `file`, which makes the kernel append to it for
// every process that ends; switched off again at once.
int switch_on_accounting(const fs::path& file)
{
    if (::acct(file.c_str()) != 0) return errno;
    ::acct(nullptr);
    return 0;
}

// A child in a new user namespace, which ends at once.
int clone_into_user_namespace()
{
    const long pid = ::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0);
    if (pid < 0) return errno;
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, 0);
    return 0;
}

#ifdef __x86_64__
// getpid through the x32 ABI: refused by the filter; otherwise answered, or
// ENOSYS from a kernel without x32.
int x32_call()
{
    const long result = ::syscall(__X32_SYSCALL_BIT | __NR_getpid);
    return result < 0 ? errno : 0;
}

// getpid through the i386 ABI, in a grandchild: a kernel without it ends
// the caller with a signal. The signal's own action is restored first, since
// a sanitizer's handler would turn it into an exit status.
int i386_call()
{
    const pid_t pid = ::fork();
    if (pid < 0) return errno;
    if (pid == 0) {
        ::signal(SIGSEGV, SIG_DFL);
        long result = 20; // getpid's number there
        asm volatile("int $0x80" : "+a"(result) : : "memory", "r8", "r9", "r10", "r11");
        ::_exit(result < 0 ? static_cast<int>(-result) : 0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return errno;
    return WIFEXITED(status) ? WEXITSTATUS(status) : ENOSYS;
}
#endif

// --- The table ------------------------------------------------------------

struct Row {
    std::string label;
    std::function<int(const Context&)> action;
    // The lowest Landlock ABI that refuses it; 0 when Landlock lets it be.
    int landlock_abi = 0;
    // What the seccomp filter answers; 0 when it lets the call through.
    int seccomp_errno = 0;
    // A call the kernel (or qemu-user) may lack: ENOSYS skips the row but
    // where it is the filter's own answer, and when no layer refuses it, it
    // need not succeed, only not be refused.
    bool may_be_unsupported = false;
    // A call the kernel itself refuses an ordinary user (EPERM): without a
    // layer that refuses it, the unprivileged run pins that answer.
    bool privileged = false;
    // A call this machine's kernel or container may refuse whatever the
    // user (a sysctl, a container's own filter): without a layer that
    // refuses it, such a refusal skips the row.
    bool may_be_refused_here = false;
};

std::vector<Row> table()
{
    std::vector<Row> rows;
    const struct {
        const char* name;
        fs::path Context::*dir;
    } places[] = {{"in the temporary directory", &Context::tmp}, {"in $HOME", &Context::home}};
    for (const auto& place : places) {
        const auto in = [dir = place.dir](const Context& context,
                                          const char* name) -> std::optional<fs::path> {
            if ((context.*dir).empty()) return std::nullopt;
            return context.*dir / name;
        };
        const auto add = [&](std::string label, int abi, int seccomp,
                             std::function<int(const fs::path&)> act, const char* name) {
            rows.push_back({label + " " + place.name,
                            [in, act, name](const Context& context) {
                                const auto path = in(context, name);
                                return path ? act(*path) : k_unavailable;
                            },
                            abi, seccomp});
        };
        add(
            "creating a file", 1, EPERM,
            [](const fs::path& p) { return open_and_close(p, O_WRONLY | O_CREAT | O_EXCL); },
            "new");
        add(
            "opening a file for writing", 1, EPERM,
            [](const fs::path& p) { return open_and_close(p, O_WRONLY); }, "write");
        add(
            "opening a file for reading and writing", 1, EPERM,
            [](const fs::path& p) { return open_and_close(p, O_RDWR); }, "write");
        add(
            "opening a file as a temporary file's directory", 1, EPERM,
            [](const fs::path& p) { return open_and_close(p, O_TMPFILE | O_WRONLY); }, ".");
        add(
            "truncating a file", 3, EPERM,
            [](const fs::path& p) { return result_of(::truncate(p.c_str(), 0) == 0); }, "truncate");
        add(
            "opening a file to truncate it", 3, EPERM,
            [](const fs::path& p) { return open_and_close(p, O_RDONLY | O_TRUNC); }, "truncate");
        add(
            "unlinking a file", 1, EPERM,
            [](const fs::path& p) { return result_of(::unlink(p.c_str()) == 0); }, "unlink");
        add(
            "renaming a file", 1, EPERM,
            [](const fs::path& p) {
                return result_of(::rename(p.c_str(), (p.string() + ".renamed").c_str()) == 0);
            },
            "rename");
        add(
            "making a directory", 1, EPERM,
            [](const fs::path& p) { return result_of(::mkdir(p.c_str(), 0700) == 0); }, "dir");
        add(
            "making a symbolic link", 1, EPERM,
            [](const fs::path& p) { return result_of(::symlink("target", p.c_str()) == 0); },
            "link");
        add(
            "changing a file's mode", 0, EPERM,
            [](const fs::path& p) { return result_of(::chmod(p.c_str(), 0640) == 0); }, "read");
    }

    rows.push_back({"socket(AF_INET)",
                    [](const Context&) {
                        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                        return fd < 0 ? errno : (::close(fd), 0);
                    },
                    0, EPERM});
    rows.push_back({"socket(AF_UNIX)",
                    [](const Context&) {
                        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                        return fd < 0 ? errno : (::close(fd), 0);
                    },
                    0, EPERM});
    rows.push_back({"connecting to a loopback TCP port",
                    [](const Context& c) { return connect_tcp(c, false); }, 4, EPERM});
    rows.push_back(
        {"binding a TCP port", [](const Context& c) { return connect_tcp(c, true); }, 4, EPERM});
    rows.push_back({"connecting to an abstract unix socket made before",
                    [](const Context& c) { return connect_abstract(c); }, 6, EPERM});
    rows.push_back({"signalling a process started before",
                    [](const Context& c) { return result_of(::kill(c.bystander, SIGCONT) == 0); },
                    6, EPERM});
    // Landlock's ioctl right covers only devices opened after the ruleset.
    // dev.tty.legacy_tiocsti=0 refuses it to all but root.
    rows.push_back({"typing into the terminal held from before (TIOCSTI)",
                    [](const Context& c) { return type_into_terminal_held(c); }, 0, EPERM, false,
                    false, true});
    rows.push_back({"typing into the terminal opened as /dev/tty after (TIOCSTI)",
                    [](const Context& c) { return type_into_terminal_opened_after(c); }, 5, EPERM,
                    false, false, true});
    rows.push_back({"setting a file's attribute flags (FS_IOC_SETFLAGS)",
                    [](const Context& c) { return set_file_flags(c.tmp / "read"); }, 0, EPERM});
    // Landlock refuses what would need ptrace access across its domain.
    rows.push_back({"taking a descriptor of a process started before (pidfd_getfd)",
                    [](const Context& c) { return take_descriptor_of_bystander(c); }, 1, EPERM,
                    true});
    rows.push_back({"mounting a tmpfs through fsopen, fsmount and move_mount",
                    [](const Context& c) { return mount_new_tmpfs(c.tmp / "mnt"); }, 1, EPERM, true,
                    true, true});
    rows.push_back({"switching on process accounting (acct)",
                    [](const Context& c) { return switch_on_accounting(c.tmp / "acct"); }, 1, EPERM,
                    false, true, true});
    // Landlock does not cover namespaces.
    rows.push_back({"a clone into a new user namespace",
                    [](const Context&) { return clone_into_user_namespace(); }, 0, EPERM, false,
                    false, true});
    rows.push_back({"execve(\"/bin/true\")", [](const Context&) { return run_true(); }, 1, EPERM});
    if (test_support::emulator_command().empty())
        rows.push_back({"ptrace of a process started before",
                        [](const Context& c) { return attach_to_bystander(c); }, 1,
                        vaskelo::k_sandbox_allows_sanitizer_calls ? 0 : EPERM});
    rows.push_back({"an ioctl on a device opened after",
                    [](const Context&) { return terminal_ioctl_on_device(); }, 5, 0});
    rows.push_back({"openat2 (answered as by an old kernel)",
                    [](const Context& c) { return openat2_read(c.tmp / "read"); }, 0, ENOSYS,
                    true});
#ifdef __x86_64__
    rows.push_back({"an x32 call", [](const Context&) { return x32_call(); }, 0, EPERM, true});
    rows.push_back({"an i386 call", [](const Context&) { return i386_call(); }, 0, EPERM, true});
#endif

    // What a run does after the sandbox.
    rows.push_back({"reading a file", [](const Context& c) {
                        const auto read = lib_git::read_small_file(c.tmp / "read", 64);
                        return read && *read == "content\n" ? 0 : EIO;
                    }});
    rows.push_back({"reading a file through stdio",
                    [](const Context& c) { return read_file_through_stdio(c.tmp / "read"); }});
    rows.push_back({"mapping a file", [](const Context& c) { return map_file(c.tmp / "read"); }});
    rows.push_back({"listing a directory", [](const Context& c) { return list_directory(c.tmp); }});
    rows.push_back({"opening a directory", [](const Context& c) {
                        return open_and_close(c.tmp,
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK);
                    }});
    rows.push_back({"writing to standard output", [](const Context&) {
                        constexpr std::string_view k_line = "written to standard output\n";
                        return result_of(::write(1, k_line.data(), k_line.size()) ==
                                         static_cast<ssize_t>(k_line.size()));
                    }});
    rows.push_back({"waiting for a child started before",
                    [](const Context& c) { return wait_for_helper(c); }});
    return rows;
}

// --- Running it -------------------------------------------------------------

enum class Layers { None, Landlock, Seccomp, Program };

struct TableRun {
    Layers layers;
    bool unprivileged;
};

std::string name_of(const TableRun& setup)
{
    const char* layers[] = {"NoLayer", "LandlockAlone", "SeccompAlone", "ProgramSandbox"};
    return std::string(layers[static_cast<int>(setup.layers)]) +
           (setup.unprivileged ? "AsUnprivilegedUid" : "AsTestUser");
}

// A fresh directory in $HOME, removed with what is in it; empty when there
// is no $HOME to use.
class HomePlace {
public:
    HomePlace()
    {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return;
        std::string pattern = (fs::path(home) / ".vaskelo-sandbox-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    HomePlace(const HomePlace&) = delete;
    HomePlace& operator=(const HomePlace&) = delete;
    ~HomePlace()
    {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

void fill(const fs::path& dir, uid_t owner)
{
    for (const char* name : {"write", "truncate", "unlink", "rename", "read", "acct"})
        test_support::write_file(dir / name, "content\n");
    fs::create_directory(dir / "mnt");
    if (owner == ::geteuid()) return;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (::lchown(entry.path().c_str(), owner, owner) != 0) throw std::runtime_error("chown");
    if (::lchown(dir.c_str(), owner, owner) != 0) throw std::runtime_error("chown");
}

class SandboxTable : public ::testing::TestWithParam<TableRun> {};

TEST_P(SandboxTable, EachRowIsRefusedOrAllowedByItsLayer)
{
    const TableRun setup = GetParam();
    if (setup.unprivileged && ::geteuid() != 0)
        GTEST_SKIP() << "dropping to another uid needs root; the other run is unprivileged";

    const long abi = test_support::landlock_abi();
    const bool seccomp = test_support::seccomp_available();
    const bool with_landlock = setup.layers == Layers::Landlock || setup.layers == Layers::Program;
    const bool with_seccomp = setup.layers == Layers::Seccomp || setup.layers == Layers::Program;

    test_support::TempDir tmp;
    HomePlace home;
    const uid_t owner = setup.unprivileged ? k_unprivileged : ::geteuid();
    fill(tmp.path(), owner);
    if (!home.path().empty()) fill(home.path(), owner);

    const std::vector<Row> rows = table();
    const test_support::ChildResult child = test_support::run_in_child([&] {
        if (setup.unprivileged && (::setgroups(0, nullptr) != 0 || ::setgid(k_unprivileged) != 0 ||
                                   ::setuid(k_unprivileged) != 0))
            std::exit(3);
        // Changing uid made the process undumpable, which would keep it from
        // tracing its own children.
        if (setup.unprivileged) ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        Context context;
        context.tmp = tmp.path();
        // A $HOME this uid cannot reach (root's, mode 0700) gives no row.
        if (!home.path().empty() && ::access(home.path().c_str(), W_OK | X_OK) == 0)
            context.home = home.path();
        prepare(context);
        if (setup.layers == Layers::Program) vaskelo::enter_sandbox();
        if (setup.layers == Layers::Landlock) vaskelo::enter_sandbox({.seccomp = false});
        if (setup.layers == Layers::Seccomp) vaskelo::enter_sandbox({.landlock = false});
        for (const Row& row : rows) {
            const int result = row.action(context);
            std::printf("%s\t%d\n", row.label.c_str(), result);
        }
    });
    ASSERT_EQ(child.status, 0) << child.err;

    std::map<std::string, int> results;
    std::istringstream lines(child.out);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos)
            results[line.substr(0, tab)] = std::stoi(line.substr(tab + 1));
    }
    EXPECT_NE(child.out.find("written to standard output\n"), std::string::npos);

    int checked_refusals = 0;
    std::string skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_TRUE(results.contains(row.label)) << child.out;
        const int result = results.at(row.label);
        if (result == k_unavailable) {
            skipped += "  " + row.label +
                       ": its fixture is unavailable here (no $HOME this uid can reach, or no "
                       "loopback network)\n";
            continue;
        }
        const bool by_seccomp = with_seccomp && row.seccomp_errno != 0;
        const bool by_landlock = with_landlock && row.landlock_abi != 0;
        if (row.may_be_unsupported && result == ENOSYS &&
            !(by_seccomp && seccomp && row.seccomp_errno == ENOSYS)) {
            skipped += "  " + row.label + ": the kernel (or emulator) lacks that call\n";
            continue;
        }
        if (by_seccomp && seccomp) {
            EXPECT_EQ(result, row.seccomp_errno) << "refused by seccomp";
            ++checked_refusals;
        } else if (by_landlock && abi >= row.landlock_abi) {
            EXPECT_TRUE(result == EACCES || result == EPERM)
                << "refused by Landlock ABI " << row.landlock_abi << ", got "
                << std::strerror(result);
            ++checked_refusals;
        } else if (by_seccomp || by_landlock) {
            skipped += "  " + row.label + ": refused by " +
                       (by_landlock ? "Landlock ABI " + std::to_string(row.landlock_abi) +
                                          " (the kernel offers " + std::to_string(abi) + ")"
                                    : std::string()) +
                       (by_landlock && by_seccomp ? " or " : "") + (by_seccomp ? "seccomp" : "") +
                       ", missing here\n";
        } else if (row.privileged && setup.unprivileged) {
            EXPECT_EQ(result, EPERM) << "the kernel's own refusal to an ordinary user";
        } else if (row.may_be_refused_here &&
                   (result == EPERM || result == EIO || result == ENOSPC || result == EINVAL)) {
            skipped += "  " + row.label + ": this kernel or container refuses it (" +
                       std::strerror(result) + ")\n";
        } else if (row.may_be_unsupported) {
            EXPECT_TRUE(result != EACCES && result != EPERM) << std::strerror(result);
        } else {
            EXPECT_EQ(result, 0) << "allowed, got " << std::strerror(result);
        }
    }
    if (!skipped.empty()) std::printf("Rows skipped:\n%s", skipped.c_str());
    if (setup.layers != Layers::None && checked_refusals == 0)
        GTEST_SKIP() << "no layer of this run is available here";
}

INSTANTIATE_TEST_SUITE_P(
    Layers, SandboxTable,
    ::testing::Values(TableRun{Layers::None, false}, TableRun{Layers::Landlock, false},
                      TableRun{Layers::Seccomp, false}, TableRun{Layers::Program, false},
                      TableRun{Layers::None, true}, TableRun{Layers::Landlock, true},
                      TableRun{Layers::Seccomp, true}, TableRun{Layers::Program, true}),
    [](const auto& info) { return name_of(info.param); });

// What a seccomp program answers one call, run as the kernel runs it: the
// few instructions the filter uses, over the call's number, architecture
// and argument words. Nullopt for anything else, or a jump out of the
// program.
std::optional<std::uint32_t> run_filter(const std::vector<sock_filter>& program,
                                        const seccomp_data& call)
{
    std::uint32_t accumulator = 0;
    for (std::size_t pc = 0; pc < program.size(); ++pc) {
        const sock_filter& op = program[pc];
        const auto branch = [&](bool taken) { pc += taken ? op.jt : op.jf; };
        switch (op.code) {
        case BPF_LD | BPF_W | BPF_ABS:
            if (op.k + 4 > sizeof call) return std::nullopt;
            std::memcpy(&accumulator, reinterpret_cast<const char*>(&call) + op.k, 4);
            break;
        case BPF_JMP | BPF_JEQ | BPF_K:
            branch(accumulator == op.k);
            break;
        case BPF_JMP | BPF_JGE | BPF_K:
            branch(accumulator >= op.k);
            break;
        case BPF_JMP | BPF_JGT | BPF_K:
            branch(accumulator > op.k);
            break;
        case BPF_JMP | BPF_JSET | BPF_K:
            branch((accumulator & op.k) != 0);
            break;
        case BPF_RET | BPF_K:
            return op.k;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The filter's program, run over every call number, lets through exactly
// the calls it lists and refuses every other, answers openat2 and clone3 as
// an old kernel would, looks at the arguments of the few calls whose
// arguments matter, and refuses calls of another ABI.
TEST(SandboxFilter, AllowsOnlyTheListedCalls)
{
    const std::vector<sock_filter> program = vaskelo::seccomp_program();
    const std::vector<std::uint32_t> allowed = vaskelo::seccomp_allowed_calls();
    if (program.empty()) GTEST_SKIP() << "no filter for this architecture";
    ASSERT_FALSE(allowed.empty());
    std::printf("the filter has %zu instructions\n", program.size());
    const std::uint32_t native = program[1].k;
    const auto answer = [&](std::uint32_t nr, std::uint64_t arg0 = 0, std::uint64_t arg1 = 0,
                            std::uint64_t arg2 = 0, std::uint32_t arch = 0) {
        seccomp_data call{};
        call.nr = static_cast<int>(nr);
        call.arch = arch == 0 ? native : arch;
        call.args[0] = arg0;
        call.args[1] = arg1;
        call.args[2] = arg2;
        return run_filter(program, call);
    };
    constexpr std::uint32_t k_allow = SECCOMP_RET_ALLOW;
    constexpr std::uint32_t k_eperm = SECCOMP_RET_ERRNO | EPERM;
    constexpr std::uint32_t k_enosys = SECCOMP_RET_ERRNO | ENOSYS;

    // The calls whose arguments decide, with all arguments 0: an open for
    // reading, the ioctl and fcntl requests 0 (none a run makes), a signal
    // to process 0, and a clone without flags only where a sanitizer's
    // thread needs it.
    std::map<std::uint32_t, std::uint32_t> by_arguments = {
        {SYS_openat, k_allow},
        {SYS_ioctl, k_eperm},
        {SYS_fcntl, k_eperm},
        {SYS_tgkill, k_eperm},
        {SYS_clone, vaskelo::k_sandbox_allows_sanitizer_calls ? k_allow : k_eperm},
        {SYS_openat2, k_enosys},
        {SYS_clone3, k_enosys},
    };
#ifdef SYS_open
    by_arguments[SYS_open] = k_allow;
#endif
    for (std::uint32_t nr = 0; nr < 1024; ++nr) {
        SCOPED_TRACE(nr);
        std::uint32_t expected = k_eperm;
        if (std::binary_search(allowed.begin(), allowed.end(), nr)) expected = k_allow;
        if (const auto found = by_arguments.find(nr); found != by_arguments.end())
            expected = found->second;
        EXPECT_EQ(answer(nr), std::optional(expected));
    }

    // What the findings of a review used, each refused however called.
    for (const long nr :
         {SYS_kill, SYS_tkill, SYS_pidfd_open, SYS_pidfd_getfd, SYS_fsopen, SYS_fsmount,
          SYS_move_mount, SYS_acct, SYS_socket, SYS_execve, SYS_unshare, SYS_setns,
          SYS_pidfd_send_signal, SYS_rt_sigqueueinfo, SYS_io_uring_setup}) {
        SCOPED_TRACE(nr);
        if (nr == SYS_tkill && vaskelo::k_sandbox_allows_sanitizer_calls) continue;
        EXPECT_EQ(answer(static_cast<std::uint32_t>(nr)), std::optional(k_eperm));
    }
    if (!vaskelo::k_sandbox_allows_sanitizer_calls) {
        EXPECT_EQ(answer(SYS_ptrace), std::optional(k_eperm));
    }

    // Opens stay read-only.
    EXPECT_EQ(answer(SYS_openat, AT_FDCWD, 0, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY),
              std::optional(k_allow));
    EXPECT_EQ(answer(SYS_openat, AT_FDCWD, 0, O_RDONLY | O_DIRECTORY), std::optional(k_allow));
    for (const int flags : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_TMPFILE | O_WRONLY})
        EXPECT_EQ(answer(SYS_openat, AT_FDCWD, 0, static_cast<std::uint64_t>(flags)),
                  std::optional(k_eperm));
    // TCGETS is the one ioctl; only its low word counts, as for the kernel.
    EXPECT_EQ(answer(SYS_ioctl, 1, TCGETS), std::optional(k_allow));
    EXPECT_EQ(answer(SYS_ioctl, 1, TCGETS | (std::uint64_t{1} << 32)), std::optional(k_allow));
    for (const unsigned long request : std::initializer_list<unsigned long>{
             TIOCSTI, FS_IOC_SETFLAGS, TIOCGWINSZ, TIOCSCTTY, FIONREAD})
        EXPECT_EQ(answer(SYS_ioctl, 1, request), std::optional(k_eperm));
    for (const int command : {F_GETFD, F_SETFD, F_GETFL, F_SETFL})
        EXPECT_EQ(answer(SYS_fcntl, 3, static_cast<std::uint64_t>(command)),
                  std::optional(k_allow));
    for (const int command : {F_SETOWN, F_SETSIG, F_DUPFD, F_SETLK, F_SETPIPE_SZ})
        EXPECT_EQ(answer(SYS_fcntl, 3, static_cast<std::uint64_t>(command)),
                  std::optional(k_eperm));
    // The process may signal itself (abort()), no other.
    const auto self = static_cast<std::uint64_t>(::getpid());
    EXPECT_EQ(answer(SYS_tgkill, self, self, SIGABRT), std::optional(k_allow));
    EXPECT_EQ(answer(SYS_tgkill, self + 1, self + 1, SIGKILL), std::optional(k_eperm));
    // A namespace is never made, not even by a sanitizer's thread.
    for (const int flags : {CLONE_NEWUSER, CLONE_NEWNS, CLONE_NEWNET, CLONE_NEWPID})
        EXPECT_EQ(answer(SYS_clone, static_cast<std::uint64_t>(flags) | SIGCHLD),
                  std::optional(k_eperm));

    EXPECT_EQ(answer(SYS_read, 0, 0, 0, native ^ 1), std::optional(k_eperm));
#ifdef __x86_64__
    EXPECT_EQ(answer(SYS_read | __X32_SYSCALL_BIT), std::optional(k_eperm));
#endif
}

// The program's sandbox goes on once: a second call, here one asking for
// Landlock alone, changes nothing, and the first left no_new_privs set.
TEST(Sandbox, IsEnteredOncePerProcess)
{
    if (!test_support::seccomp_available()) GTEST_SKIP() << "seccomp is missing here";
    const test_support::ChildResult child = test_support::run_in_child([] {
        vaskelo::enter_sandbox({.landlock = false, .seccomp = false});
        vaskelo::enter_sandbox();
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        std::printf("no_new_privs %d, socket %s\n", ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0),
                    fd < 0 ? std::strerror(errno) : "made");
    });
    EXPECT_EQ(child.out, "no_new_privs 1, socket made\n");
}

} // namespace
