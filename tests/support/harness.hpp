// Test support: run the built binary as a user would, and build Git
// repositories with the installed git under a fixed environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// How a standard stream of the child is connected.
enum class Stream {
    Pipe,       // a pipe read by the harness
    Terminal,   // a pseudo-terminal in raw mode, read by the harness
    Closed,     // the descriptor is closed when the program starts
    BrokenPipe, // a pipe whose reading end is closed before the program starts
    File,       // a regular file, read back after the run
    Full,       // /dev/full: every write fails with ENOSPC
};

using Environment = std::map<std::string, std::string>;

struct RunOptions {
    std::vector<std::string> args;    // argv[1...]
    std::optional<std::string> argv0; // argv[0]; the binary's path when unset
    Environment env = {};             // the child's whole environment
    std::filesystem::path cwd = ".";  // the child's working directory
    Stream out = Stream::Pipe;
    Stream err = Stream::Pipe;
    std::string input = {}; // fed to standard input (then closed)
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
    // RLIMIT_AS of the child, in bytes, when set: an allocation past it fails
    // instead of taking the machine's memory.
    std::optional<std::uint64_t> address_space_limit = {};
    // When set, what the child writes to a Pipe on standard output is handed
    // here as it comes, instead of being kept in RunResult::out: for outputs
    // too large to hold.
    std::function<void(std::string_view)> out_sink = {};
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;                  // exit code, or 128 + signal number
    bool timed_out = false;           // the child was killed after the timeout
    std::uint64_t peak_rss_bytes = 0; // the child's maximum resident set size
};

// The binary under test: the environment variable VASKELO_BINARY.
std::string binary_path();

// The emulator that runs the binaries of a cross build on this machine: the
// environment variable VASKELO_TEST_EMULATOR, a qemu-user command split at
// spaces ("qemu-aarch64"). Empty when unset or empty: the binary runs itself.
std::vector<std::string> emulator_command();

// The words that start the binary under test from a shell or another
// launcher: the emulator's, if any, then the binary's path.
std::vector<std::string> binary_command();

// PATH of this process, HOME pointing at an empty directory, LANG=C,
// GIT_CONFIG_NOSYSTEM=1; no colour variables.
Environment base_env();
// base_env() with the variables of `extra` set on top.
Environment base_env(const Environment& extra);

// Runs the binary under test.
RunResult run(const RunOptions& options);

// Runs any program; `program` is looked up in PATH when it has no slash.
RunResult run_program(const std::string& program, const RunOptions& options);

// Runs a program this build made (the binary under test, a link to it, an
// installed copy) through the emulator when one is set, with the same
// argv[0]; as run_program otherwise.
RunResult run_built_program(const std::string& program, const RunOptions& options);

// Runs the binary under test in `cwd` with `args`, under base_env(extra).
RunResult run_in(const std::filesystem::path& cwd, const std::vector<std::string>& args = {},
                 const Environment& extra = {});

// Runs `program` in `cwd` with `args`, under base_env().
RunResult run_program_in(const std::filesystem::path& cwd, const std::string& program,
                         const std::vector<std::string>& args);

// A fresh directory, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A fresh directory on the memory file system /dev/shm and the first
// directory above it that lies on another device, for tests of the search's
// device limit; removed at destruction. When this machine cannot give such
// a pair, skip_reason() says why and the paths are empty.
class OtherDeviceDir {
public:
    OtherDeviceDir();
    OtherDeviceDir(const OtherDeviceDir&) = delete;
    OtherDeviceDir& operator=(const OtherDeviceDir&) = delete;
    ~OtherDeviceDir();
    const std::filesystem::path& path() const { return m_path; }
    const std::filesystem::path& limit() const { return m_limit; }
    const std::string& skip_reason() const { return m_skip_reason; }

private:
    std::filesystem::path m_path;
    std::filesystem::path m_limit;
    std::string m_skip_reason;
};

// The environment git runs under in fixtures: fixed names, an empty HOME,
// no system configuration, "main" as the initial branch.
Environment git_env();

// Variables that make git, and the program, leave the commit-graph unread.
inline const Environment k_no_commit_graph = {{"GIT_CONFIG_COUNT", "1"},
                                              {"GIT_CONFIG_KEY_0", "core.commitGraph"},
                                              {"GIT_CONFIG_VALUE_0", "false"}};

// Runs git in `dir`; returns its standard output. Throws std::runtime_error
// (failing the test) when git fails. `input` is fed to its standard input.
std::string git_in(const std::filesystem::path& dir, const std::vector<std::string>& args,
                   const std::string& input = {});
// git_in() with another git than the installed one (a path, or a name looked
// up in PATH).
std::string git_program_in(const std::string& program, const std::filesystem::path& dir,
                           const std::vector<std::string>& args, const std::string& input = {});

// A repository built with git. Every git call runs with a later fixed date,
// so ids are the same on every run.
// The dates git calls of fixtures are made at: each call a step later.
// Repositories that share one date their commits in the order they are made,
// as a remote and its clones do.
struct GitClock {
    std::int64_t now = 1700000000;
    std::int64_t step = 60;
};

class GitRepo {
public:
    // Runs `git init` with `init_args` (e.g. {"--bare"}) at `path`; in an
    // existing repository that changes nothing. Without `clock`, the
    // repository has one of its own.
    // Every git call of the repository runs `program`.
    explicit GitRepo(std::filesystem::path path, const std::vector<std::string>& init_args = {},
                     std::shared_ptr<GitClock> clock = nullptr, std::string program = "git");

    std::string git(const std::vector<std::string>& args, const std::string& input = {});
    // An empty commit with `message` on the current branch; returns its full id.
    std::string commit(const std::string& message);
    // A commit of the empty tree with `parents` and the message exactly as
    // given, made without moving HEAD or any branch; returns its full id.
    std::string commit_tree(const std::string& message,
                            const std::vector<std::string>& parents = {});
    // The full id `revision` names.
    std::string rev(const std::string& revision);

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path git_dir() const;

private:
    std::filesystem::path m_path;
    std::shared_ptr<GitClock> m_clock;
    std::string m_program;
    std::string m_empty_tree;
};

// Every commit git knows in `repo`, with its parents in order, as full ids.
std::map<std::string, std::vector<std::string>> parents_by_git(GitRepo& repo);

// Whether git, run in `dir`, finds a repository there or above it.
bool inside_a_repository(const std::filesystem::path& dir);

// `text` without the line ends at its end: git's one-line answers as values.
std::string trim(std::string text);

// Reads a whole file; throws when it cannot.
std::string read_file(const std::filesystem::path& path);
// Writes a whole file, creating parent directories; throws when it cannot.
void write_file(const std::filesystem::path& path, const std::string& content);

} // namespace test_support
