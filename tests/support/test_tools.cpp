/*
 * Finds the newer tools by looking in the cache directory first; for git alone, the installed
 * program is the fallback. A tool that cannot be had comes back as the error half of
 * std::expected, a message ending in the shared remedy text. The lookups change nothing on disk
 * and keep no state, so each call checks afresh.
 */
#include "test_tools.hpp"

#include "harness.hpp"

#include <cstdlib>
#include <sstream>
#include <system_error>
#include <unistd.h>

namespace test_support {
namespace fs = std::filesystem;

namespace {

const std::string k_remedy = "; `scripts/install-deps test` (or scripts/test-tools) provides it "
                             "and says why when it cannot";

// An unset variable and an empty one both give an empty string, so test_tools_dir() passes over
// either.
std::string environment_value(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool is_executable(const fs::path& path)
{
    // The error_code overload turns a missing path into false instead of an exception. The file
    // type is checked too because X_OK also succeeds on a directory that can be searched.
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// "2.39.5" of "git version 2.39.5\n", as numbers to compare.
std::vector<int> git_version(const std::string& program)
{
    RunOptions options;
    options.args = {"--version"};
    options.env = base_env();
    const RunResult result = run_program(program, options);
    std::vector<int> numbers;
    // An empty list stands for a git that failed or answered in another form.
    if (result.status != 0 || !result.out.starts_with("git version ")) return numbers;
    std::istringstream text(result.out.substr(12));
    int number = 0;
    // Stops at the first part that is not a number: "2.45.1.windows.1" gives 2, 45, 1.
    while (text >> number) {
        numbers.push_back(number);
        if (text.peek() != '.') break;
        text.get();
    }
    return numbers;
}

} // namespace

fs::path test_tools_dir()
{
    if (const std::string dir = environment_value("VASKELO_TEST_TOOLS"); !dir.empty()) return dir;
    if (const std::string cache = environment_value("XDG_CACHE_HOME"); !cache.empty())
        return fs::path(cache) / "vaskelo-test-tools";
    return fs::path(environment_value("HOME")) / ".cache" / "vaskelo-test-tools";
}

std::expected<std::string, std::string> modern_git()
{
    const fs::path cached = test_tools_dir() / "git" / "bin" / "git";
    // The cached git is taken without asking its version.
    if (is_executable(cached)) return cached.string();
    const std::vector<int> installed = git_version("git");
    // Vectors compare element by element: 2, 39, 5 is below 2, 45 at the second number, 3, 0 is
    // above it, and an empty list is below everything.
    if (installed >= std::vector<int>{2, 45}) return std::string("git");
    return std::unexpected("this test needs git 2.45 or later, to write reftable references; "
                           "the installed git is older and " +
                           cached.string() + " is not there" + k_remedy);
}

std::expected<std::vector<std::string>, std::string> starship_command()
{
    const fs::path root = test_tools_dir() / "starship";
    const fs::path program = root / "usr" / "bin" / "starship";
    if (!is_executable(program))
        return std::unexpected("this test needs starship, and " + program.string() +
                               " is not there" + k_remedy);
    // The program was linked against its own release's libc: run it through
    // that release's loader, with that release's libraries first.
    for (const char* loader : {"usr/lib64/ld-linux-x86-64.so.2", "usr/lib/ld-linux-aarch64.so.1"}) {
        if (!is_executable(root / loader)) continue;
        // The library directory has to match the architecture of the loader that was found.
        const std::string machine = std::string(loader).find("aarch64") == std::string::npos
                                        ? "x86_64-linux-gnu"
                                        : "aarch64-linux-gnu";
        // The loader is the program executed. It takes the words after the program's path as that
        // program's arguments, so whatever a caller appends reaches starship.
        return std::vector<std::string>{(root / loader).string(), "--library-path",
                                        (root / "usr" / "lib" / machine).string(),
                                        program.string()};
    }
    return std::unexpected("starship is in " + root.string() +
                           ", but no dynamic loader of its release is beside it" + k_remedy);
}

} // namespace test_support
