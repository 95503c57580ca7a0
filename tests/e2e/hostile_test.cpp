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
#include <functional>
#include <gtest/gtest.h>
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

// Deltas copy at most 2^24 - 1 bytes per instruction; these pieces stay
// below that.
constexpr std::uint64_t k_copy_piece = std::uint64_t{8} << 20;

// Copy instructions for `length` bytes of the base from `offset` on.
std::vector<std::string> copy_range(std::uint64_t offset, std::uint64_t length)
{
    std::vector<std::string> ops;
    for (std::uint64_t done = 0; done < length; done += k_copy_piece) {
        const std::uint64_t piece = std::min(k_copy_piece, length - done);
        ops.push_back(fixture::copy_op(static_cast<std::uint32_t>(offset + done),
                                       static_cast<std::uint32_t>(piece)));
    }
    return ops;
}

// Insert instructions for `text`, 127 bytes at most each.
std::vector<std::string> insert_text(std::string_view text)
{
    std::vector<std::string> ops;
    for (std::size_t at = 0; at < text.size(); at += 127)
        ops.push_back(fixture::insert_op(text.substr(at, 127)));
    return ops;
}

// A pack with an annotated tag of `target` whose message is `message_size`
// bytes of 'x', stored as a delta of a little over 1 KB on an 8 MiB tag
// with the same start: the delta repeats the base's message. The tag is
// make_id(0x7a); `object_line` replaces its first line when given.
void install_big_tag(const fs::path& objects, const std::string& target, std::uint64_t message_size,
                     const std::string& object_line = {})
{
    const std::string head = (object_line.empty() ? "object " + target + "\n" : object_line) +
                             "type commit\ntag big\ntagger T <t@example.com> 1 +0000\n\n";
    const std::string base = head + std::string(k_copy_piece - head.size(), 'x');
    std::vector<std::string> ops = {fixture::copy_op(0, static_cast<std::uint32_t>(head.size()))};
    for (std::uint64_t left = message_size; left > 0;) {
        const std::uint64_t piece = std::min<std::uint64_t>(left, base.size() - head.size());
        ops.push_back(fixture::copy_op(static_cast<std::uint32_t>(head.size()),
                                       static_cast<std::uint32_t>(piece)));
        left -= piece;
    }
    const std::string delta = fixture::make_delta(base.size(), head.size() + message_size, ops);
    fixture::install_pack(
        objects, "pack-big-tag",
        fixture::make_pack({fixture::plain(fixture::make_id(0x7b), 4, base),
                            fixture::ofs_delta(fixture::make_id(0x7a), 0, delta)}));
}

// A packed-refs file naming `id` as refs/remotes/origin/main and, without
// peeled lines, the tag make_id(0x7a) as `count` more remote-tracking refs.
void write_tag_refs(const fs::path& git_dir, const std::string& main, int count)
{
    std::string refs =
        "# pack-refs with: peeled fully-peeled sorted \n" + main + " refs/remotes/origin/main\n";
    const std::string tag = fixture::make_id(0x7a).hex();
    for (int i = 0; i < count; ++i) {
        std::string number = std::to_string(i);
        number.insert(0, 5 - number.size(), '0');
        refs += tag + " refs/remotes/origin/tag-" + number + "\n";
    }
    e2e::write_file(git_dir / "packed-refs", refs);
}

// A history of `count` commits of `size` bytes each, newest first, in one
// pack where each commit is a small delta of the one after it (newer): the
// chain is as deep as the history is long, and the walk reads it from its
// base outwards. Returns the listing of all but the oldest, which the one
// remote-tracking ref names.
std::string install_deep_history(e2e::GitRepo& repo, int count, std::uint64_t size)
{
    const std::string empty_tree(fixture::make_id(0x01).hex());
    std::vector<lib_git::ObjectId> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(fixture::make_id(0xc0, static_cast<std::uint8_t>(i)));
    std::vector<std::string> heads;
    for (int i = 0; i < count; ++i) {
        const std::string parent =
            i + 1 < count ? "parent " + ids[static_cast<std::size_t>(i + 1)].hex() + "\n" : "";
        heads.push_back("tree " + empty_tree + "\n" + parent +
                        "author A <a@example.com> 1 +0000\ncommitter C <c@example.com> 1 +0000\n"
                        "\ncommit " +
                        std::to_string(i) + "\n\n");
    }
    const std::string body(size - heads[0].size(), 'b');
    std::vector<fixture::Entry> entries = {fixture::plain(ids[0], 1, heads[0] + body)};
    std::string listing;
    for (int i = 1; i < count; ++i) {
        const std::string& base_head = heads[static_cast<std::size_t>(i - 1)];
        const std::string& head = heads[static_cast<std::size_t>(i)];
        std::vector<std::string> ops = insert_text(head);
        for (std::string& op : copy_range(base_head.size(), body.size())) ops.push_back(op);
        entries.push_back(fixture::ofs_delta(
            ids[static_cast<std::size_t>(i)], static_cast<std::size_t>(i - 1),
            fixture::make_delta(base_head.size() + body.size(), head.size() + body.size(), ops)));
        listing +=
            ids[static_cast<std::size_t>(i - 1)].hex(9) + " commit " + std::to_string(i - 1) + "\n";
    }
    fixture::install_pack(repo.git_dir() / "objects", "pack-deep", fixture::make_pack(entries));
    e2e::write_file(repo.git_dir() / "refs/heads/main", ids.front().hex() + "\n");
    e2e::write_file(repo.git_dir() / "refs/remotes/origin/main", ids.back().hex() + "\n");
    return listing;
}

std::vector<HostileCase> object_cases()
{
    return {
        // Peeling needs the two lines at the top of the tag: rebuilt whole
        // for each of 10,000 refs, it would take the 1 GiB it declares each
        // time, more than the row's address space.
        {"TagOfOneGibStoredAsASmallDeltaBehindManyRefs",
         [](const fs::path& root) {
             e2e::GitRepo repo(root / "repo");
             const std::string base = repo.commit("base");
             const std::string ahead = repo.commit("ahead");
             install_big_tag(repo.git_dir() / "objects", base, (std::uint64_t{1} << 30) - 4096);
             write_tag_refs(repo.git_dir(), base, 10000);
             return Scene{.cwd = repo.path(), .expected_out = ahead.substr(0, 9) + " ahead\n"};
         }},
        // A tag that does not start with its object line is read whole to
        // give the error it gives today; read once, not once per ref.
        {"DamagedTagOf256MibBehindManyRefs",
         [](const fs::path& root) {
             e2e::GitRepo repo(root / "repo");
             const std::string base = repo.commit("base");
             const std::string ahead = repo.commit("ahead");
             install_big_tag(repo.git_dir() / "objects", base, std::uint64_t{256} << 20,
                             "object not-an-id\n");
             constexpr int k_refs = 100;
             write_tag_refs(repo.git_dir(), base, k_refs);
             std::string warnings;
             for (int i = 0; i < k_refs; ++i)
                 warnings += "failed to peel remote branch reference: An error occurred when "
                             "trying to resolve an object a reference points to\n";
             return Scene{.cwd = repo.path(),
                          .expected_out = warnings + ahead.substr(0, 9) + " ahead\n"};
         }},
        // Every commit is needed whole and each is the base of the next one
        // the walk reads: only a cache that keeps such bases spares it
        // rebuilding the chain from its far end for each.
        {"LongChainOfLargeCommitDeltas",
         [](const fs::path& root) {
             e2e::GitRepo repo(root / "repo");
             const std::string listing = install_deep_history(repo, 100, 17u << 20);
             return Scene{.cwd = repo.path(), .expected_out = listing};
         }},
    };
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
