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

std::vector<HostileCase> configuration_cases()
{
    return {};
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
