/*
 * Runs programs as child processes with chosen streams, limits and environment, and builds Git
 * fixtures on top of that. A run of the tested binary goes from run() through run_built_program(),
 * which may put an emulator in front, to run_program(); that starts the child, pumps its streams
 * and collects its outcome, in that order. The git helpers end in the same run_program(), but turn
 * a non-zero status into an exception. GitRepo adds a clock that moves with each git() call, which
 * keeps commit ids reproducible.
 */
#include "harness.hpp"

#include "child_streams.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace {

// Does one read per call, so pump() can take turns between the streams. On end of file close_fd
// sets `fd` to -1, which is how pump() learns that the stream is finished.
void read_available(int& fd, const std::function<void(std::string_view)>& take)
{
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        take(std::string_view(buffer, static_cast<std::size_t>(n)));
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // End of file, or EIO from a terminal whose other side is gone.
    close_fd(fd);
}

void read_available(int& fd, std::string& into)
{
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // End of file, or EIO from a terminal whose other side is gone.
    close_fd(fd);
}

} // namespace

std::string binary_path()
{
    const char* binary = std::getenv("VASKELO_BINARY");
    if (!binary || !*binary) throw std::runtime_error("VASKELO_BINARY is not set");
    return binary;
}

std::vector<std::string> emulator_command()
{
    std::vector<std::string> words;
    const char* emulator = std::getenv("VASKELO_TEST_EMULATOR");
    // Splitting is at whitespace with no quoting, so a path that contains a space would become two
    // words.
    std::istringstream stream(emulator ? emulator : "");
    std::string word;
    while (stream >> word) words.push_back(word);
    return words;
}

std::vector<std::string> binary_command()
{
    std::vector<std::string> words = emulator_command();
    words.push_back(binary_path());
    return words;
}

TempDir::TempDir()
{
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "vaskelo-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // The physical path, so it compares equal to what getcwd reports.
    m_path = std::filesystem::canonical(pattern);
}

TempDir::~TempDir()
{
    // Errors go into this code instead of being thrown, since an exception must not leave a
    // destructor.
    std::error_code ignored;
    // A test may have removed permissions on the way; give them back first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Each directory is handled before the increment descends into it, so it can be opened by
        // then. Symbolic links are left out because the permission change would follow them to a
        // target that may lie outside this tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(m_path, ignored);
}

OtherDeviceDir::OtherDeviceDir()
{
    const std::filesystem::path mount = "/dev/shm";
    std::error_code error;
    if (!std::filesystem::is_directory(mount, error)) {
        m_skip_reason = "no /dev/shm";
        return;
    }
    std::string pattern = (mount / "vaskelo-device-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        m_skip_reason = "cannot write to /dev/shm";
        return;
    }
    m_path = std::filesystem::canonical(pattern);
    // The search climbs from the new directory until the device number changes. With /dev/shm as
    // its own mount, /dev/shm still has the same device and /dev has another, so /dev becomes the
    // limit.
    struct stat start;
    if (::stat(m_path.c_str(), &start) != 0) {
        // The destructor does not run for an object whose constructor throws, so the directory is
        // removed here.
        std::filesystem::remove_all(m_path, error);
        throw std::runtime_error("cannot stat " + m_path.string());
    }
    // The root is its own parent path, which ends the climb.
    for (std::filesystem::path cursor = m_path; cursor != cursor.parent_path();) {
        cursor = cursor.parent_path();
        struct stat st;
        if (::stat(cursor.c_str(), &st) != 0) break;
        if (st.st_dev != start.st_dev) {
            m_limit = cursor;
            return;
        }
    }
    m_skip_reason = "/dev/shm is on the root's device";
}

OtherDeviceDir::~OtherDeviceDir()
{
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

namespace {

const std::filesystem::path& empty_home()
{
    // One directory serves the whole process: it is made on first use and removed at normal exit.
    // Whatever a child writes to its HOME is therefore visible to later runs that use base_env().
    static TempDir home;
    return home.path();
}

} // namespace

Environment base_env()
{
    Environment env;
    const char* path = std::getenv("PATH");
    env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
    env["HOME"] = empty_home().string();
    env["LANG"] = "C";
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    return env;
}

Environment base_env(const Environment& extra)
{
    Environment env = base_env();
    // A name in `extra` replaces the base value, so a test can set its own HOME or PATH.
    for (const auto& [name, value] : extra) env[name] = value;
    return env;
}

namespace {

// A program started with its standard streams connected.
struct StartedProgram {
    pid_t pid = -1;
    int input = -1; // the harness's end of standard input; -1 once closed
    StreamEnds out;
    StreamEnds err;
};

// In the child: the streams, the session and the limits, then the program.
// Only async-signal-safe calls.
[[noreturn]] void exec_child(const std::string& resolved, char* const* argv, char* const* envp,
                             int input, StartedProgram& child, const RunOptions& options)
{
    // Both ends are lifted before either is placed. If the stderr end lay on 1, placing stdout
    // there first would overwrite it.
    lift_above_standard(child.out);
    lift_above_standard(child.err);
    ::setsid();
    ::dup2(input, 0);
    place(child.out.child, 1);
    place(child.err.child, 2);
    if (options.out == Stream::Terminal)
        ::ioctl(1, TIOCSCTTY, 0);
    else if (options.err == Stream::Terminal)
        ::ioctl(2, TIOCSCTTY, 0);
    ::signal(SIGPIPE, SIG_DFL);
    // Limits survive execve, so this one holds for the program itself. Soft and hard limit are
    // equal, so an unprivileged child cannot raise it again.
    if (options.address_space_limit) {
        const rlimit limit{*options.address_space_limit, *options.address_space_limit};
        ::setrlimit(RLIMIT_AS, &limit);
    }
    // The directory changes before execve, so a relative program path with a slash is resolved
    // against options.cwd. The statuses 126 and 127 tell a failed chdir from a failed exec, unless
    // the program itself exits with one of them.
    if (::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(resolved.c_str(), argv, envp);
    ::_exit(127);
}

StartedProgram start(const std::string& program, const RunOptions& options, const TempDir& scratch)
{
    const std::string resolved = find_program(program, options.env);
    // By default argv[0] is the name as the caller gave it, not the resolved path: "git" stays
    // "git" even when /usr/bin/git is executed.
    std::vector<std::string> args{options.argv0.value_or(program)};
    args.insert(args.end(), options.args.begin(), options.args.end());
    const ExecVector argv(std::move(args));
    const ExecVector envp = ExecVector::of(options.env);

    int input_fds[2];
    if (::pipe2(input_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    StartedProgram child;
    child.out = open_stream(options.out, scratch, "stdout");
    child.err = open_stream(options.err, scratch, "stderr");
    child.pid = ::fork();
    if (child.pid < 0) throw std::runtime_error("fork failed");
    if (child.pid == 0) exec_child(resolved, argv.get(), envp.get(), input_fds[0], child, options);

    // The parent must drop its copies of the child's ends. While it held a writing end, the output
    // pipe would never report end of file and pump() would wait until the timeout.
    close_fd(input_fds[0]);
    close_fd(child.out.child);
    close_fd(child.err.child);
    child.input = input_fds[1];
    ::fcntl(child.input, F_SETFL, O_NONBLOCK);
    // With no input the child sees end of file on its first read.
    if (options.input.empty()) close_fd(child.input);
    return child;
}

// Writes what of the input the pipe takes now; closes it once all is written
// or the child stopped reading.
void feed_input(StartedProgram& child, const std::string& input, std::size_t& offset)
{
    // The pipe may take only part of the rest. If it accepts 65536 of 100000 bytes, the offset
    // moves to 65536 and the next call offers the remaining 34464. The descriptor is non-blocking,
    // so a full pipe cannot stall the reading of the outputs.
    const ssize_t n = ::write(child.input, input.data() + offset, input.size() - offset);
    if (n > 0) offset += static_cast<std::size_t>(n);
    if (n < 0 && errno != EAGAIN && errno != EINTR) close_fd(child.input);
    if (offset == input.size()) close_fd(child.input);
}

// Feeds the input and reads both piped outputs until all three are closed or
// the timeout passes, when the child is killed.
void pump(StartedProgram& child, const RunOptions& options, RunResult& result)
{
    // Small inputs fit the pipe, larger ones are written alongside the reads.
    std::size_t input_offset = 0;
    // The deadline is fixed once, so a child that keeps printing does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // The loop follows the streams, not the child's exit: a descendant that still holds an output
    // open keeps it going.
    while (child.out.parent >= 0 || child.err.parent >= 0 || child.input >= 0) {
        pollfd fds[3];
        int count = 0;
        if (child.out.parent >= 0) fds[count++] = {child.out.parent, POLLIN, 0};
        if (child.err.parent >= 0) fds[count++] = {child.err.parent, POLLIN, 0};
        if (child.input >= 0) fds[count++] = {child.input, POLLOUT, 0};
        // The cast truncates, so less than a millisecond left already counts as timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(child.pid, SIGKILL);
            break;
        }
        int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) break;
        // After a poll timeout or EINTR `ready` is not positive, so nothing is read and the next
        // pass checks the deadline again.
        for (int i = 0; i < count && ready > 0; ++i) {
            // Any event counts, not just the requested one: poll reports POLLHUP and POLLERR
            // unasked, and the read or write that follows finds out what happened and closes the
            // end.
            if (!fds[i].revents) continue;
            if (fds[i].fd == child.input) {
                feed_input(child, options.input, input_offset);
            } else if (fds[i].fd == child.out.parent) {
                // With a sink, result.out stays empty.
                if (options.out_sink) {
                    read_available(child.out.parent, options.out_sink);
                } else {
                    read_available(child.out.parent, result.out);
                }
            } else {
                read_available(child.err.parent, result.err);
            }
        }
    }
    // Needed after a break, which can leave ends open; after a normal end all three are already -1
    // and close_fd does nothing.
    close_fd(child.input);
    close_fd(child.out.parent);
    close_fd(child.err.parent);
}

} // namespace

RunResult run_program(const std::string& program, const RunOptions& options)
{
    // Holds the files of Stream::File, so it has to live until collect() has read them back.
    TempDir scratch;
    StartedProgram child = start(program, options, scratch);
    RunResult result;
    pump(child, options, result);
    collect(child.pid, child.out, child.err, result);
    return result;
}

RunResult run_built_program(const std::string& program, const RunOptions& options)
{
    const std::vector<std::string> emulator = emulator_command();
    if (emulator.empty()) return run_program(program, options);
    // The emulator is this machine's, found in the harness's own PATH: the
    // child's PATH is part of what a test sets for the program.
    const std::string emulator_program = find_program(emulator.front(), {});
    // qemu-user gives the emulated program the argv[0] its -0 option names.
    RunOptions emulated = options;
    emulated.argv0.reset();
    emulated.args.assign(emulator.begin() + 1, emulator.end());
    // With the emulator "qemu-aarch64", a program /b/p, no argv0 and the argument --help, the
    // arguments become -0 /b/p /b/p --help: first the name to show, then the file to load, then
    // the program's own arguments.
    emulated.args.insert(emulated.args.end(), {"-0", options.argv0.value_or(program), program});
    emulated.args.insert(emulated.args.end(), options.args.begin(), options.args.end());
    return run_program(emulator_program, emulated);
}

RunResult run(const RunOptions& options)
{
    RunOptions with_name = options;
    const std::string binary = binary_path();
    if (!with_name.argv0) with_name.argv0 = binary;
    return run_built_program(binary, with_name);
}

RunResult run_in(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                 const Environment& extra)
{
    RunOptions options;
    options.args = args;
    options.env = base_env(extra);
    options.cwd = cwd;
    return run(options);
}

RunResult run_program_in(const std::filesystem::path& cwd, const std::string& program,
                         const std::vector<std::string>& args)
{
    RunOptions options;
    options.args = args;
    options.env = base_env();
    options.cwd = cwd;
    return run_program(program, options);
}

Environment git_env()
{
    Environment env = base_env();
    // Names, addresses and dates are hashed into a commit's id, so changing any of them changes
    // the ids of the commits made here.
    env["GIT_AUTHOR_NAME"] = "A U Thor";
    env["GIT_AUTHOR_EMAIL"] = "author@example.com";
    env["GIT_COMMITTER_NAME"] = "C O Mitter";
    env["GIT_COMMITTER_EMAIL"] = "committer@example.com";
    env["GIT_AUTHOR_DATE"] = "1700000000 +0000";
    env["GIT_COMMITTER_DATE"] = "1700000000 +0000";
    // Git reads only as many numbered pairs as this count says, so it must grow with each pair
    // added. Setting GIT_CONFIG_COUNT on top of this environment replaces these settings rather
    // than adding to them.
    env["GIT_CONFIG_COUNT"] = "3";
    env["GIT_CONFIG_KEY_0"] = "init.defaultBranch";
    env["GIT_CONFIG_VALUE_0"] = "main";
    env["GIT_CONFIG_KEY_1"] = "protocol.file.allow";
    env["GIT_CONFIG_VALUE_1"] = "always";
    env["GIT_CONFIG_KEY_2"] = "advice.detachedHead";
    env["GIT_CONFIG_VALUE_2"] = "false";
    return env;
}

namespace {

std::string run_git(const std::filesystem::path& dir, const std::vector<std::string>& args,
                    const std::string& input, const Environment& env,
                    const std::string& program = "git")
{
    RunOptions options;
    options.args = args;
    options.env = env;
    options.cwd = dir;
    options.input = input;
    options.timeout = std::chrono::minutes(10);
    RunResult result = run_program(program, options);
    // A git killed at the timeout has status 137, so it throws here too.
    if (result.status != 0) {
        std::string command = program;
        for (const auto& a : args) command += " " + a;
        throw std::runtime_error(command + " failed with status " + std::to_string(result.status) +
                                 ": " + result.err);
    }
    return result.out;
}

} // namespace

std::string trim(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string git_in(const std::filesystem::path& dir, const std::vector<std::string>& args,
                   const std::string& input)
{
    return run_git(dir, args, input, git_env());
}

std::string git_program_in(const std::string& program, const std::filesystem::path& dir,
                           const std::vector<std::string>& args, const std::string& input)
{
    return run_git(dir, args, input, git_env(), program);
}

GitRepo::GitRepo(std::filesystem::path path, const std::vector<std::string>& init_args,
                 std::shared_ptr<GitClock> clock, std::string program)
    : m_path(std::move(path)), m_clock(clock ? std::move(clock) : std::make_shared<GitClock>()),
      m_program(std::move(program))
{
    // Git is started with this directory as its working directory, so it must exist before init
    // runs.
    std::filesystem::create_directories(m_path);
    std::vector<std::string> args{"init", "-q"};
    args.insert(args.end(), init_args.begin(), init_args.end());
    args.push_back(m_path.string());
    // Init does not go through git(), so it leaves the clock alone: with a fresh default clock the
    // first git() call is dated 1700000060.
    git_program_in(m_program, m_path, args);
}

std::string GitRepo::git(const std::vector<std::string>& args, const std::string& input)
{
    Environment env = git_env();
    // Each call moves the clock, even one that only reads. commit() makes two calls, so from a
    // fresh clock two commits in a row are dated 1700000060 and 1700000180. Adding or removing a
    // git() call in a fixture shifts the later dates, and with them the ids.
    m_clock->now += m_clock->step;
    const std::string date = std::to_string(m_clock->now) + " +0000";
    env["GIT_AUTHOR_DATE"] = date;
    env["GIT_COMMITTER_DATE"] = date;
    return run_git(m_path, args, input, env, m_program);
}

std::string GitRepo::commit(const std::string& message)
{
    git({"commit", "-q", "--allow-empty", "--cleanup=verbatim", "-m", message});
    return rev("HEAD");
}

std::string GitRepo::commit_tree(const std::string& message,
                                 const std::vector<std::string>& parents)
{
    // Mktree with empty input writes the empty tree. Its id is kept, so only the first
    // commit_tree() spends an extra clock step on it.
    if (m_empty_tree.empty()) m_empty_tree = trim(git({"mktree"}));
    std::vector<std::string> args{"commit-tree", m_empty_tree};
    for (const auto& parent : parents) {
        args.push_back("-p");
        args.push_back(parent);
    }
    // The message goes in through standard input, which commit-tree reads when no message option
    // is given.
    return trim(git(args, message));
}

std::string GitRepo::rev(const std::string& revision)
{
    // The option before the revision keeps a name that starts with a dash from being read as an
    // option. A name that does not resolve makes git fail, and so throws.
    return trim(git({"rev-parse", "--verify", "--end-of-options", revision}));
}

std::filesystem::path GitRepo::git_dir() const
{
    // Goes around git() so that asking for the path does not move the clock.
    std::string dir = trim(git_program_in(m_program, m_path, {"rev-parse", "--absolute-git-dir"}));
    return dir;
}

std::map<std::string, std::vector<std::string>> parents_by_git(GitRepo& repo)
{
    std::map<std::string, std::vector<std::string>> parents;
    // Each line is a commit id followed by its parents. The listing starts from the refs and HEAD,
    // so a commit_tree() commit that none of them reaches does not appear.
    std::istringstream lines(repo.git({"rev-list", "--parents", "--all"}));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string id, parent;
        words >> id;
        // Indexing creates the entry, so a root commit is present with an empty list.
        auto& list = parents[id];
        while (words >> parent) list.push_back(parent);
    }
    return parents;
}

bool inside_a_repository(const std::filesystem::path& dir)
{
    // Uses run_program_in() because failure is an ordinary answer here, while git_in() would
    // throw.
    return run_program_in(dir, "git", {"rev-parse", "--git-dir"}).status == 0;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    // Inserting an empty file's buffer sets failbit on `content`, but str() still gives the empty
    // string, so an empty file is no error.
    content << stream.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path& path, const std::string& content)
{
    // A bare file name has no parent path, and there is then no directory to create.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (!stream) throw std::runtime_error("cannot write " + path.string());
    stream << content;
    if (!stream) throw std::runtime_error("cannot write " + path.string());
}

} // namespace test_support
