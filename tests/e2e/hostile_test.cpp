// Directories prepared as an attacker would: a prompt runs the tool in every
// directory a user enters, so whatever is on disk there may be crafted to
// hang it, exhaust its memory or reach the user's terminal. Every row ends
// within a liveness bound with its exact output and status, and stays under
// a memory bound. The bounds are there to stop a runaway child, not to
// measure speed.
#include "harness.hpp"
#include "pack_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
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
    // When set, standard output goes here as it comes and expected_out stays
    // empty: for outputs too large to hold, which `after` then judges.
    std::function<void(std::string_view)> out_sink = {};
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

// Standard output compared as it comes with the expected bytes, given as runs
// of repeated text, so that a listing of a gigabyte is checked byte for byte
// without being held.
class StreamedOutput {
public:
    struct Run {
        std::string text; // not empty
        std::uint64_t times = 1;
    };

    explicit StreamedOutput(std::vector<Run> runs)
    {
        // Each run is compared against its text repeated to at least this
        // many bytes, so that long runs are compared a block at a time.
        constexpr std::size_t k_block = 1 << 16;
        for (Run& run : runs) {
            std::string block;
            while (block.size() < k_block) block += run.text;
            m_runs.push_back({run.text.size() * run.times, std::move(block)});
        }
    }

    void take(std::string_view chunk)
    {
        while (!chunk.empty() && m_mismatch.empty()) {
            if (m_run == m_runs.size()) {
                m_mismatch = "more output than expected at byte " + std::to_string(m_seen);
                return;
            }
            const Expected& run = m_runs[m_run];
            const std::size_t at = static_cast<std::size_t>(m_offset % run.block.size());
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(
                {chunk.size(), run.size - m_offset, run.block.size() - at}));
            if (chunk.substr(0, size) != std::string_view(run.block).substr(at, size)) {
                m_mismatch = "output differs within bytes " + std::to_string(m_seen) + " to " +
                             std::to_string(m_seen + size);
                return;
            }
            chunk.remove_prefix(size);
            m_seen += size;
            m_offset += size;
            if (m_offset == run.size) {
                ++m_run;
                m_offset = 0;
            }
        }
    }

    // Empty when the output was exactly the expected bytes.
    std::string mismatch() const
    {
        if (!m_mismatch.empty() || m_run == m_runs.size()) return m_mismatch;
        return "output ended early, at byte " + std::to_string(m_seen);
    }

private:
    struct Expected {
        std::uint64_t size; // bytes of the run
        std::string block;  // its text repeated
    };
    std::vector<Expected> m_runs;
    std::size_t m_run = 0;
    std::uint64_t m_offset = 0; // within the current run
    std::uint64_t m_seen = 0;
    std::string m_mismatch;
};

// A repository with one commit pushed and one ahead, the remote-tracking
// branch loose, for rows that then write a packed-references file.
struct PushedRepository {
    fs::path path;
    std::string listing; // the line of the commit ahead
};

PushedRepository pushed_repository(const fs::path& root)
{
    e2e::GitRepo repo(root / "repo");
    repo.git({"update-ref", "refs/remotes/origin/main", repo.commit("base")});
    const std::string ahead = repo.commit("ahead");
    return {repo.path(), ahead.substr(0, 9) + " ahead\n"};
}

// The warnings about the damaged packed-references lines `first`..`first` + 99
// (all "damaged"), then the one that counts the `unlisted` others.
std::string damaged_line_warnings(int first, std::uint64_t unlisted)
{
    const std::string resolve = "failed to resolve remote branch reference: ";
    std::string out;
    for (int number = first; number < first + 100; ++number)
        out += resolve + "Invalid reference in line " + std::to_string(number) + ": \"damaged\"\n";
    return out + resolve + std::to_string(unlisted) +
           " more invalid lines in \".git/packed-refs\" were not shown\n";
}

// Commits whose one-line messages are `message_mib` MiB each, stored as
// deltas of a few hundred bytes: each copies the message of the pushed
// commit, a MiB of "x", over and over. Each would fit the memory bound
// alone; all of them held together would not.
Scene huge_titles_scene(const fs::path& root, int commits, std::uint32_t message_mib)
{
    constexpr std::uint32_t k_mib = 1 << 20;
    e2e::GitRepo repo(root / "repo");
    const auto id_of = [](int i) {
        return fixture::make_id(static_cast<std::uint8_t>(0xa0 + i), 1);
    };
    const auto header = [&](int i) {
        std::string text = "tree " + fixture::make_id(0x7e).hex() + "\n";
        if (i > 0) text += "parent " + id_of(i - 1).hex() + "\n";
        return text + "author A U Thor <author@example.com> 1700000000 +0000\n"
                      "committer A U Thor <author@example.com> 1700000000 +0000\n\n";
    };
    const std::string prefix = "Huge ";
    const std::string suffix = " title\n";

    // Commit 0, the remote-tracking tip, is the base of every delta.
    const std::string base = header(0) + std::string(k_mib, 'x') + "\n";
    std::vector<fixture::Entry> entries{fixture::plain(id_of(0), 1, base)};
    for (int i = 1; i <= commits; ++i) {
        const std::string text = header(i) + prefix;
        std::vector<std::string> ops;
        for (std::size_t at = 0; at < text.size(); at += 127)
            ops.push_back(fixture::insert_op(std::string_view(text).substr(at, 127)));
        for (std::uint32_t copied = 0; copied < message_mib; ++copied)
            ops.push_back(fixture::copy_op(static_cast<std::uint32_t>(header(0).size()), k_mib));
        ops.push_back(fixture::insert_op(suffix));
        const std::uint64_t size = text.size() + std::uint64_t{message_mib} * k_mib + suffix.size();
        entries.push_back(
            fixture::ofs_delta(id_of(i), 0, fixture::make_delta(base.size(), size, ops)));
    }
    fixture::install_pack(repo.git_dir() / "objects", "pack-huge", fixture::make_pack(entries));
    e2e::write_file(repo.git_dir() / "refs/heads/main", id_of(commits).hex() + "\n");
    e2e::write_file(repo.git_dir() / "refs/remotes/origin/main", id_of(0).hex() + "\n");

    std::vector<StreamedOutput::Run> runs;
    for (int i = commits; i >= 1; --i) {
        runs.push_back({id_of(i).hex(9) + " " + prefix});
        runs.push_back({"x", std::uint64_t{message_mib} * k_mib});
        runs.push_back({suffix});
    }
    auto output = std::make_shared<StreamedOutput>(std::move(runs));
    return Scene{.cwd = repo.path(),
                 .expected_out = "",
                 .expected_status = 0,
                 .after = [output] { EXPECT_EQ(output->mismatch(), ""); },
                 .out_sink = [output](std::string_view chunk) { output->take(chunk); }};
}

std::vector<HostileCase> reference_cases()
{
    return {
        // Only the first hundred damaged lines are shown; memory does not
        // grow with the others, which are counted.
        {"PackedRefsOfAMillionDamagedLines",
         [](const fs::path& root) {
             const PushedRepository repo = pushed_repository(root);
             std::string damage;
             for (int i = 0; i < 1'000'000; ++i) damage += "damaged\n";
             e2e::write_file(repo.path / ".git/packed-refs", damage);
             return Scene{.cwd = repo.path,
                          .expected_out = damaged_line_warnings(1, 999'900) + repo.listing};
         }},
        // 256 MiB that take no disk space: a hole of zeros after a hundred
        // damaged lines, itself one more damaged line. The file is mapped,
        // never copied, and the hole's line is counted, never quoted.
        {"SparsePackedRefs",
         [](const fs::path& root) {
             const PushedRepository repo = pushed_repository(root);
             const fs::path packed = repo.path / ".git/packed-refs";
             std::string damage;
             for (int i = 0; i < 100; ++i) damage += "damaged\n";
             e2e::write_file(packed, damage);
             fs::resize_file(packed, std::uint64_t{256} << 20);
             return Scene{.cwd = repo.path,
                          .expected_out = damaged_line_warnings(1, 1) + repo.listing};
         }},
        // The same hole inside the range of the remote-tracking branches of
        // a file that promises sorted names, which is searched in place.
        {"SparseSortedPackedRefs",
         [](const fs::path& root) {
             const PushedRepository repo = pushed_repository(root);
             const fs::path packed = repo.path / ".git/packed-refs";
             const std::string base = e2e::git_in(repo.path, {"rev-parse", "HEAD^"}).substr(0, 40);
             std::string text = "# pack-refs with: peeled fully-peeled sorted \n" + base +
                                " refs/remotes/origin/a\n";
             for (int i = 0; i < 100; ++i) text += "damaged\n";
             e2e::write_file(packed, text);
             fs::resize_file(packed, std::uint64_t{256} << 20);
             std::ofstream(packed, std::ios::app) << "\n" << base << " refs/remotes/origin/z\n";
             return Scene{.cwd = repo.path,
                          .expected_out = damaged_line_warnings(3, 1) + repo.listing};
         }},
        // Titles of 120 MiB, nine of them: more than the memory bound
        // together, so each is printed and dropped before the next is read.
        {"TitlesOfHugeMessages",
         [](const fs::path& root) { return huge_titles_scene(root, 9, 120); }},
    };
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
    options.out_sink = scene.out_sink;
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
