// Directories prepared as an attacker would: a prompt runs the tool in every
// directory a user enters, so whatever is on disk there may be crafted to
// hang it, exhaust its memory or reach the user's terminal. Every row ends
// within a liveness bound with its exact output and status, and stays under
// a memory bound. The bounds are there to stop a runaway child, not to
// measure speed.
#include "harness.hpp"
#include "pack_fixture.hpp"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

#if VASKELO_SANITIZED_BINARY
// The sanitizers slow the binary down several times over.
constexpr auto k_liveness_bound = std::chrono::seconds(60);
#else
constexpr auto k_liveness_bound = std::chrono::seconds(10);
#endif

// A run of the tool needs a few MB; a bomb that got through needs GBs.
constexpr std::uint64_t k_memory_bound = std::uint64_t{1} << 30;

// What a row prepared: where to run, with what, and what must come out.
struct Scene {
    fs::path cwd;
    e2e::Environment env = {}; // on top of e2e::base_env()
    e2e::Stream out = e2e::Stream::Pipe;
    std::string expected_out;
    int expected_status = 0;
    // Further checks once the run is over, when the row needs them.
    std::function<void()> after = {};
    // Set when this machine cannot build the row (the row is skipped).
    std::string skip_reason = {};
};

struct HostileCase {
    std::string name;
    // Builds the row's directory under `root` (empty, removed afterwards).
    std::function<Scene(const fs::path& root)> prepare;
};

// A well-formed repository, so that the bounds are known to fit a normal run.
std::vector<HostileCase> baseline_cases()
{
    return {{"WellFormedRepository", [](const fs::path& root) {
                 e2e::GitRepo repo(root / "repo");
                 const std::string base = repo.commit("base");
                 repo.git({"update-ref", "refs/remotes/origin/main", base});
                 const std::string ahead = repo.commit("ahead");
                 return Scene{.cwd = repo.path(), .expected_out = ahead.substr(0, 9) + " ahead\n"};
             }}};
}

// --- Terminal output ---------------------------------------------------------

std::vector<HostileCase> terminal_cases()
{
    return {};
}

// --- Configuration -----------------------------------------------------------

// A repository at `path` with one commit behind origin/main and one ahead;
// `config` is appended to the configuration git wrote. The scene runs in it
// and expects the one commit ahead.
Scene ahead_of_origin(const fs::path& path, const std::string& config,
                      const std::string& branch = "main")
{
    e2e::GitRepo repo(path);
    if (branch != "main") repo.git({"checkout", "-q", "-b", branch});
    const std::string base = repo.commit("base");
    repo.git({"update-ref", "refs/remotes/origin/main", base});
    const std::string ahead = repo.commit("ahead");
    const fs::path config_file = repo.git_dir() / "config";
    e2e::write_file(config_file, e2e::read_file(config_file) + config);
    return Scene{.cwd = repo.path(), .expected_out = ahead.substr(0, 9) + " ahead\n"};
}

// Gives the Git directory to another user, so that it opens at reduced
// trust; only root can.
void give_away(Scene& scene, const fs::path& git_dir)
{
    constexpr uid_t k_other = 65534;
    if (::geteuid() != 0 || ::lchown(git_dir.c_str(), k_other, k_other) != 0)
        scene.skip_reason = "needs root to give the repository to another user";
}

std::string many(const std::string& line, int count)
{
    std::string text;
    text.reserve(line.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) text += line;
    return text;
}

std::vector<HostileCase> configuration_cases()
{
    return {
        // 196 KB: one section name of 64 KiB, then 65,536 one-letter
        // variables in it. A key copied whole per variable needs GBs.
        {"KeyCopyConfiguration",
         [](const fs::path& root) {
             return ahead_of_origin(root / "repo", "[" + std::string(64 * 1024, 's') + "]\n" +
                                                       many("a\n", 64 * 1024));
         }},
        // A backtracking glob takes time like the text length to the power
        // of the stars once the text holds a '/'; the branch name is the text.
        {"GlobBomb",
         [](const fs::path& root) {
             return ahead_of_origin(root / "repo",
                                    "[includeIf \"onbranch:*a*a*a*a*a*a*a*b\"]\n\tpath = x\n",
                                    std::string(50, 'a') + "/" + std::string(50, 'a'));
         }},
        // Every "hasconfig:remote.*.url:" condition against every remote
        // URL: 20,000 conditions x 100,000 URLs.
        {"RemoteUrlConditionsTimesRemotes",
         [](const fs::path& root) {
             return ahead_of_origin(
                 root / "repo",
                 many("[includeIf \"hasconfig:remote.*.url:https://example.com/*/x\"]\n"
                      "\tpath = x\n",
                      20000) +
                     "[remote \"origin\"]\n" + many("\turl = u\n", 100000));
         }},
        // A foreign repository's own configuration includes a FIFO, plainly
        // and on a condition that holds: opened, it would block forever.
        {"ForeignRepositoryIncludesAFifo",
         [](const fs::path& root) {
             const fs::path fifo = root / "fifo";
             if (::mkfifo(fifo.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
             Scene scene = ahead_of_origin(root / "repo",
                                           "[include]\n\tpath = " + fifo.string() +
                                               "\n[includeIf \"onbranch:main\"]\n\tpath = " +
                                               fifo.string() + "\n");
             give_away(scene, root / "repo/.git");
             return scene;
         }},
        // ... or the terminal, which would read what the user types.
        {"ForeignRepositoryIncludesTheTerminal",
         [](const fs::path& root) {
             Scene scene = ahead_of_origin(root / "repo", "[include]\n\tpath = /dev/tty\n");
             give_away(scene, root / "repo/.git");
             return scene;
         }},
    };
}

// --- Special files and the git child -----------------------------------------

std::vector<HostileCase> special_file_cases()
{
    return {};
}

// --- References and the listing ----------------------------------------------

std::vector<HostileCase> reference_cases()
{
    return {};
}

// --- Objects -----------------------------------------------------------------

std::vector<HostileCase> object_cases()
{
    return {};
}

// -----------------------------------------------------------------------------

std::vector<HostileCase> all_cases()
{
    std::vector<HostileCase> all;
    for (auto part : {baseline_cases, terminal_cases, configuration_cases, special_file_cases, reference_cases,
                      object_cases}) {
        auto cases = part();
        all.insert(all.end(), cases.begin(), cases.end());
    }
    return all;
}

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsInTimeWithinMemoryWithExactOutput)
{
    e2e::TempDir root;
    const Scene scene = GetParam().prepare(root.path());
    if (!scene.skip_reason.empty()) GTEST_SKIP() << scene.skip_reason;

    e2e::RunOptions options;
    options.env = e2e::base_env(scene.env);
    options.cwd = scene.cwd;
    options.out = scene.out;
    options.timeout = k_liveness_bound;
#if !VASKELO_SANITIZED_BINARY
    // AddressSanitizer reserves terabytes of address space up front, so
    // there the peak resident size is checked instead.
    options.address_space_limit = k_memory_bound;
#endif
    const e2e::RunResult result = e2e::run(options);

    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, scene.expected_out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, scene.expected_status);
    EXPECT_LT(result.peak_rss_bytes, k_memory_bound);
    if (scene.after) scene.after();
}

INSTANTIATE_TEST_SUITE_P(Rows, Hostile, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             return info.param.name;
                         });

} // namespace
